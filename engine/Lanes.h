#pragma once

// The lane vocabulary the engine's unit code is written in, by what it serves.
#include "engine/lanes/Arithmetic.h"
#include "engine/lanes/Decays.h"
#include "engine/lanes/Filters.h"
#include "engine/lanes/Random.h"

// The window tests' precompiled header: Widgets.h and GoogleTest.
#pragma once

#include "Widgets.h"

#include <gtest/gtest.h>

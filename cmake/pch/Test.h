// The test programs' precompiled header: ours for Qt and the standard
// library, and GoogleTest, whose header every test file includes.
#pragma once

#include "Qt.h"

#include <gtest/gtest.h>

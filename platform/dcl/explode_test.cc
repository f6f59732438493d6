#include <gtest/gtest.h>

#include "platform/dcl/dcl.h"

TEST(Explode, Placeholder) {}

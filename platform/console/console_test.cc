#include "platform/console/console.h"

#include <gtest/gtest.h>

TEST(Console, Placeholder) { con::open_memory(""); EXPECT_EQ(con::_gettextcolor(), 7); }

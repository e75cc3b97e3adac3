#include <gtest/gtest.h>
#include "calendar/calendar.h"
TEST(Placeholder, Builds) { EXPECT_EQ(calendar::embedded_cache().years.size(), 2u); }

#include <gtest/gtest.h>

#include "json.hpp"

TEST(Json, EscapesHtmlCharacters) { EXPECT_EQ(lirvano::jsonString("<&>"), "\"\\u003c\\u0026\\u003e\""); }

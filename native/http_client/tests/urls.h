#pragma once
// A URL the test writes out, parsed; a test whose URL does not parse fails.
#include <gtest/gtest.h>

#include "http_client/url.h"

namespace corvane::testing {

inline http_client::Url url(const char* text)
{
    auto parsed = http_client::parse_url(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(http_client::Url{});
}

} // namespace corvane::testing

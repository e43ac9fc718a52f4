#pragma once
// The stand-in server's certificate comes from the test CA, which only a dev build trusts: a test that
// talks to a stand-in starts with this line so the release build (built-in roots only) skips it.
#include <gtest/gtest.h>

#include "core/build_config.hpp"

#define QLM_SKIP_UNLESS_STANDIN_TRUSTED() \
  if constexpr (!::qlm::core::build::dev) GTEST_SKIP() << "the test CA is trusted only in a dev build"

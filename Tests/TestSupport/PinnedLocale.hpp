#pragma once

#include <gtest/gtest.h>

#include <unicode/locid.h>

// Names compare in the user's locale: tests that order or search names pin
// it, and put back what was there.
class PinnedLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = icu::Locale::getDefault();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    void TearDown() override
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    icu::Locale saved_;
};

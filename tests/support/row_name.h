#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// A test name from a row's description, letters and digits only, so that one
// row runs alone: "fresh signature" becomes FreshSignature.
inline std::string rowName(const char *description)
{
    std::string name;
    bool upper = true;
    for (const char *c = description; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// Names each row of a TEST_P table after its `name` field.
struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        return rowName(info.param.name);
    }
};

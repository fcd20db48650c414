// Test names for table rows: a row's `name`, with every character gtest does not allow
// in a name turned into '_'.
#pragma once

#include <cctype>
#include <string>

struct CaseName {
    template <class TestInfo> std::string operator()(const TestInfo &testInfo) const
    {
        std::string name = testInfo.param.name;
        for (auto &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    }
};

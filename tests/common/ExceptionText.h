#pragma once
// The text of the exception a call throws, for comparing error messages.
#include <exception>
#include <functional>
#include <string>

inline std::string What(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no exception)";
}

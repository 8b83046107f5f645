// glview_fixture -- what the simulator's test programs share: environment changes undone after a test, and
// an in-process run of the simulator program with both output streams captured.
#pragma once

#include "glview.h"
#include "kit_fs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Sets environment variables for one test and removes them again.
class EnvGuard
{
  public:
    ~EnvGuard()
    {
        for (const std::string &n : names_) {
            kit_unsetenv(n.c_str());
        }
    }
    void set(const char *name, const std::string &value)
    {
        kit_setenv(name, value.c_str());
        names_.push_back(name);
    }

  private:
    std::vector<std::string> names_;
};

// Runs glview_main on an argument list, capturing both output streams.
struct SimRun {
    int rc = -1;
    std::string out, err;
};

inline SimRun run_sim(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    SimRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.rc = glview_main(static_cast<int>(args.size()), argv.data());
    fflush(stdout);
    fflush(stderr);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// The lines of `text` that begin with `head`, in order.
inline std::string lines_of(const std::string &text, const std::string &head)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, head.size(), head) == 0) {
            out += text.substr(at, end - at);
        }
        at = end;
    }
    return out;
}

// The text of a STATE field (up to the next blank) of the record tagged `tag` ("final" the run's end);
// empty when missing.
inline std::string state_text(const std::string &out, const std::string &tag, const std::string &field)
{
    size_t at = out.find("STATE " + tag + " ");
    if (at == std::string::npos) {
        return "";
    }
    size_t end = out.find('\n', at);
    size_t f = out.find(" " + field + "=", at);
    if (f == std::string::npos || f > end) {
        return "";
    }
    const size_t from = f + field.size() + 2;
    return out.substr(from, out.find_first_of(" \n", from) - from);
}

// A STATE field of the record tagged `tag` as a number; NAN when missing.
inline double state_field(const std::string &out, const std::string &tag, const std::string &field)
{
    const std::string text = state_text(out, tag, field);
    return text.empty() ? NAN : std::strtod(text.c_str(), nullptr);
}

} // namespace

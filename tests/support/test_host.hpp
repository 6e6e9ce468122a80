// The simulated host as the tests drive it: it also counts what a handler
// call left of its parameters or asked for beyond them, and the files opened
// and closed; and it can give no result space, or state a file's size too
// large, as a faulty host would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "simulated_host.hpp"

namespace sorvel::test {

class TestHost : public simulated::Host {
public:
    using Host::Host;

    // Left from the last handler call's queue.
    std::size_t unconsumed_params() const { return params_left(); }
    // Parameter requests the queue could not serve (they got 0).
    std::size_t missing_params() const { return missing_params_; }
    std::size_t open_handles() const { return open_files().size(); }
    // HostCloseFile calls with a handle that is not open.
    std::size_t bad_closes() const { return bad_closes_; }

    void give_no_result_buffer(bool none) { no_buffer_ = none; }
    // HostOpenFile reports this many bytes more than the file holds, as a
    // host whose size is stale would (0: the true size).
    void overstate_file_size(std::uint32_t extra) { overstated_by_ = extra; }

protected:
    simulated::word next_param(simulated::Form form) override;
    simulated::word result_space(std::size_t size) override;
    simulated::word open_file(const char* name, std::uint32_t& size) override;
    void close_file(simulated::word handle) override;

private:
    std::size_t missing_params_ = 0;
    std::size_t bad_closes_ = 0;
    bool no_buffer_ = false;
    std::uint32_t overstated_by_ = 0;
};

// The library loaded at another base than its headers ask for, so that the
// loader applies every relocation (Windows; elsewhere a plain load).
std::shared_ptr<simulated::Library> load_relocated(const std::string& path);

}  // namespace sorvel::test

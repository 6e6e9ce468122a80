// The session: one host over a loaded library, the way a host runtime drives
// it. It makes the process attach call where it plays the loader, reads the
// handler tables from GetRunObjectInfos, hands out zero-filled run records,
// calls handlers with queued parameters and serves the host routines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/catalogue.hpp"
#include "loader.hpp"
#include "params.hpp"
#include "records.hpp"
#include "routines.hpp"

namespace sorvel::simulated {

class Host {
public:
    explicit Host(std::shared_ptr<Library> library);
    virtual ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    Library& library() { return *library_; }

    // Instances, with the two stored options and the two creation words the
    // library copies.
    Instance& create(std::int32_t case_sensitive, std::int32_t use_indices, std::int32_t creation_word_a = 0,
                     std::int32_t creation_word_b = 0);
    void destroy(Instance& instance);

    // A handler by kind and number in its table. The parameters are queued
    // and handed out by the host routines in order; an expression also gets
    // the parameter word.
    word handle(Instance& instance, catalogue::Kind kind, std::size_t number, const std::vector<Param>& params = {},
                word param_word = 0);
    // A handler by display string ("Add Integer: %0", "IntegersSize(", ...).
    word event(Instance& instance, std::string_view display, const std::vector<Param>& params = {},
               word param_word = 0);

    // Results.
    static std::string text_at(word result);
    static float float_bits(word result);

    // Host routine calls since the last clear.
    const std::vector<HostCall>& calls() const { return calls_; }
    void clear_calls() { calls_.clear(); }

    // The host whose handler call is running: the routines serve it.
    static Host* active();

protected:
    // What each routine does, one member each (routines.cpp).
    // The next queued parameter in the form asked for; 0 when none is left.
    virtual word next_param(Form form);
    // Space for a result string of `size` bytes, owned by the host.
    virtual word result_space(std::size_t size);
    // A handle of a regular file opened for reading, with its size; -1 for
    // none.
    virtual word open_file(const char* name, std::uint32_t& size);
    virtual void close_file(word handle);

    std::size_t params_left() const { return params_.size() - next_param_; }
    // The files opened and not yet closed.
    const std::set<word>& open_files() const { return open_files_; }

private:
    friend struct Routines;
    word call_handler(word handler, Instance& instance, std::initializer_list<word> args);
    word table_entry(catalogue::Kind kind, std::size_t number) const;

    std::shared_ptr<Library> library_;
    std::vector<word> header_;    // HostRunHeader: a table of words
    std::vector<word> services_;  // HostServiceTable
    // The handler tables and their lengths, by catalogue::Kind.
    std::array<word, 3> tables_{};
    std::array<std::size_t, 3> table_lengths_{};
    word record_size_ = 0;
    std::vector<std::unique_ptr<Instance>> instances_;
    // The queue of one handler call; kept between calls so that a host
    // driving millions of events allocates for none of them.
    std::vector<Param> params_;
    std::size_t next_param_ = 0;
    std::vector<HostCall> calls_;
    // Parameter strings: exact-size copies, freed when the handler returns,
    // so a library that keeps a pointer instead of a copy reads freed memory.
    std::vector<std::unique_ptr<char[]>> held_strings_;
    std::vector<std::unique_ptr<char[]>> result_buffers_;
    std::set<word> open_files_;
};

}  // namespace sorvel::simulated

/*
 * Drives a loaded library the way a host runtime does. The constructor fills a header table with
 * the routine addresses, including a pointer to a nested service table. It makes the process
 * attach call when the library's loader did not, reads the three handler tables and their lengths
 * from GetRunObjectInfos, and asks GetRunObjectDataSize for the record size. create then gives
 * each instance a zero-filled record pointing at the header, and handle or event finds a handler
 * by kind and number, queues its parameters and calls it. The file-level active pointer is set
 * before every library call, so the host routines serve the host that made it.
 */
#include "host_session.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace sorvel::simulated {
namespace {

// The host whose call into the library is running, returned by active(); cleared only by that
// host's destructor.
Host* g_active = nullptr;

// The reason word of the loader's process attach call.
constexpr word kProcessAttach = 1;

// Bytes of the host's records that the library must not read.
constexpr unsigned char kUnreadPattern = 0xCD;

// Copies the bytes of value in with memcpy, so the offset needs no alignment for T.
template <class T>
void write_at(unsigned char* bytes, std::size_t offset, const T& value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}

}  // namespace

Host* Host::active() {
    return g_active;
}

Host::Host(std::shared_ptr<Library> library) : library_(std::move(library)) {
    if (!library_) {
        throw std::invalid_argument("no library");
    }
    // Both tables start zeroed and only the named slots are filled, so any other slot the library
    // reads holds zero.
    const RoutineAddresses routines = routine_addresses();
    header_.assign(RecordLayout::kHeaderWords, 0);
    services_.assign(RecordLayout::kServiceWords, 0);
    header_[RecordLayout::kAllocResultString] = routines.alloc_result_string;
    header_[RecordLayout::kReadFirstExprParam] = routines.read_first_expr_param;
    header_[RecordLayout::kReadNextExprParam] = routines.read_next_expr_param;
    header_[RecordLayout::kReadEventParam] = routines.read_event_param;
    // The header stores the address of services_'s storage, so services_ must never be resized
    // afterwards or that address goes stale.
    header_[RecordLayout::kServiceTable] = reinterpret_cast<word>(services_.data());
    services_[RecordLayout::kOpenFile] = routines.open_file;
    services_[RecordLayout::kCloseFile] = routines.close_file;

    // Set before the attach call and GetRunObjectInfos, so any routine the library calls during
    // them already finds this host.
    g_active = this;
    if (!library_->loader_owned()) {
        // Where the simulated host plays the loader, it makes the process
        // attach call; on Windows the real loader made it at load.
        void* entry = library_->entry_point();
        if (entry == nullptr) {
            throw std::runtime_error("the library has no entry point");
        }
        library_->call(entry, {library_->module_handle(), kProcessAttach, 0});
    }
    std::vector<unsigned char> block(RecordLayout::kInfoSize, 0);
    library_->call_export("GetRunObjectInfos", {0, reinterpret_cast<word>(block.data())});
    constexpr std::array<std::size_t, 3> kTableAt{RecordLayout::kInfoConditions, RecordLayout::kInfoActions,
                                                  RecordLayout::kInfoExpressions};
    // Kinds are read in the order of kTableAt: each table is a word at a word offset, and the
    // counts are consecutive 16-bit values, so kind 2 reads its count at kInfoCounts + 4.
    for (std::size_t kind = 0; kind < kTableAt.size(); ++kind) {
        tables_[kind] = read_at<word>(block.data(), kTableAt[kind]);
        table_lengths_[kind] = read_at<std::uint16_t>(block.data(), RecordLayout::kInfoCounts + 2 * kind);
    }
    // Stored unchecked; a zero or negative size only fails later, at the first create.
    record_size_ = library_->call_export("GetRunObjectDataSize", {0, 0});
}

Host::~Host() {
    // A destructor has no caller to throw to: a library that cannot destroy
    // an instance left behind ends the program, saying why.
    try {
        for (auto& instance : instances_) {
            if (!instance->destroyed_) {
                destroy(*instance);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simulated host: %s\n", e.what());
        std::abort();
    }
    // Files the library left open are the host's to close.
    while (!open_files_.empty()) {
        // Qualified, so the call binds to Host's own close_file; the loop ends only because each
        // call takes its handle out of open_files_.
        Host::close_file(*open_files_.begin());
    }
    // Every call into the library makes its host the active one, so a host
    // that goes only has to stop being found.
    if (g_active == this) {
        g_active = nullptr;
    }
}

word Host::table_entry(catalogue::Kind kind, std::size_t number) const {
    const auto k = static_cast<std::size_t>(kind);
    if (tables_[k] == 0) {
        throw std::runtime_error("no handler table");
    }
    if (number >= table_lengths_[k]) {
        throw std::out_of_range("handler " + std::to_string(number) + " beyond the table");
    }
    // The table is read as an array of words: entry 3 sits 24 bytes in on a 64-bit target, 12 on a
    // 32-bit one.
    return read_at<word>(reinterpret_cast<const unsigned char*>(tables_[k]), number * sizeof(word));
}

Instance& Host::create(std::int32_t case_sensitive, std::int32_t use_indices, std::int32_t creation_word_a,
                       std::int32_t creation_word_b) {
    // The record must reach past the header pointer word at byte 8, so it needs at least 16 bytes
    // on a 64-bit target and 12 on a 32-bit one. A smaller size throws before any instance is
    // stored.
    if (record_size_ <= 0 || static_cast<std::size_t>(record_size_) < RecordLayout::kHeaderPointer + sizeof(word)) {
        throw std::runtime_error("unusable run record size " + std::to_string(record_size_));
    }
    // Each record lives in its own heap object, so the returned reference and the address given to
    // the library stay put as instances_ grows.
    instances_.push_back(std::make_unique<Instance>(static_cast<std::size_t>(record_size_)));
    Instance& created = *instances_.back();
    write_at(created.record(), RecordLayout::kHeaderPointer, reinterpret_cast<word>(header_.data()));

    // Every byte but the written fields holds kUnreadPattern. Both records live in this frame, so
    // they are valid only during CreateRunObject.
    std::array<unsigned char, RecordLayout::kEditRecordSize> edit{};
    edit.fill(kUnreadPattern);
    write_at(edit.data(), RecordLayout::kEditCaseSensitive, case_sensitive);
    write_at(edit.data(), RecordLayout::kEditUseIndices, use_indices);
    std::array<unsigned char, RecordLayout::kCreationRecordSize> creation{};
    creation.fill(kUnreadPattern);
    write_at(creation.data(), RecordLayout::kCreationRecordWordA, creation_word_a);
    write_at(creation.data(), RecordLayout::kCreationRecordWordB, creation_word_b);

    g_active = this;
    library_->call_export("CreateRunObject", {created.address(), reinterpret_cast<word>(edit.data()),
                                              reinterpret_cast<word>(creation.data())});
    return created;
}

void Host::destroy(Instance& instance) {
    if (instance.destroyed_) {
        throw std::logic_error("instance destroyed twice");
    }
    g_active = this;
    library_->call_export("DestroyRunObject", {instance.address(), 0});
    // Marked only after DestroyRunObject returns; if the call throws, the instance stays live and
    // the destructor tries again.
    instance.destroyed_ = true;
}

word Host::call_handler(word handler, Instance& instance, std::initializer_list<word> args) {
    if (handler == 0) {
        throw std::runtime_error("null handler");
    }
    if (instance.destroyed_) {
        throw std::logic_error("handler called on a destroyed instance");
    }
    g_active = this;
    const word result = library_->call(reinterpret_cast<void*>(handler), args);
    // When the library call throws, this line is skipped and the held copies last until the next
    // handler call returns.
    held_strings_.clear();  // parameter strings live only while the handler runs
    return result;
}

word Host::handle(Instance& instance, catalogue::Kind kind, std::size_t number, const std::vector<Param>& params,
                  word param_word) {
    // Looked up before the queue is touched, so an unknown handler throws and leaves the previous
    // queue as it was.
    const word handler = table_entry(kind, number);
    params_.assign(params.begin(), params.end());
    next_param_ = 0;
    // Conditions and actions take the record and two words they do not
    // read; expressions the record and the parameter word.
    if (kind == catalogue::Kind::expression) {
        return call_handler(handler, instance, {instance.address(), param_word});
    }
    return call_handler(handler, instance, {instance.address(), 0, 0});
}

word Host::event(Instance& instance, std::string_view display, const std::vector<Param>& params, word param_word) {
    // Linear search by exact, case-sensitive match on the display string; the first matching entry
    // wins.
    for (const catalogue::Event& e : catalogue::kEvents) {
        if (e.display == display) {
            return handle(instance, e.kind, e.number, params, param_word);
        }
    }
    throw std::invalid_argument("no event \"" + std::string(display) + "\"");
}

std::string Host::text_at(word result) {
    // The word is taken as the address of a NUL-terminated string; a zero result and an empty
    // string both give "".
    return result == 0 ? std::string() : std::string(reinterpret_cast<const char*>(result));
}

float Host::float_bits(word result) {
    // Keeps the low 32 bits of the word and reinterprets them, so a result of 0x3F800000 gives
    // 1.0f.
    return std::bit_cast<float>(static_cast<std::uint32_t>(static_cast<std::uintptr_t>(result)));
}

}  // namespace sorvel::simulated

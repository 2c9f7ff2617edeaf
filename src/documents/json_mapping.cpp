/*
 * Turns the bootstrap document and the release manifest from JSON text into records and back.
 * Reading takes two steps: DomBuilder, driven by the library's SAX parser, builds a tree under the
 * depth and value limits, then ReadValue and ReadMembers call each other down that tree while
 * Members looks up the names. A Context goes along unchanged so that an error can name the
 * document and the path of the value. Writing runs the other way: WriteValue overloads build a
 * tree, and Dump turns it into text. Reader and writer spell the member names separately, so a
 * change to one side needs the same change on the other.
 */
#include "documents/json_mapping.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cstdint>

#include "common/errors.h"
#include "common/text.h"
#include "documents/document_limits.h"

namespace zelvo::json {
namespace {

// ordered_json keeps member order: the writer needs declaration order, and the reader needs
// document order to settle members whose names differ only in case.
using Json = nlohmann::ordered_json;

// Passed by reference through the whole descent. The document name is only a view; the callers
// below give it string literals, which outlive the read.
struct Context {
    MemberMatch match;
    std::string_view document;  // "release manifest", "bootstrap document"
};

// An empty path means the root value and is shown as "document". A text in the third package's
// size gives "unreadable release manifest: pkgs[2].size: expected whole number from 0, got
// string".
[[noreturn]] void WrongType(const Context& ctx, const std::string& path, std::string_view expected,
                            const Json& got) {
    throw JsonError(fmt::format("unreadable {}: {}: expected {}, got {}", ctx.document,
                                path.empty() ? std::string("document") : path, expected, got.type_name()));
}

// Tag dispatch picks the reader for a member's type: text, list or nested record.
template <class T>
struct Tag {};

// These non-template overloads win over the Tag<T> template for the same tag, so text and numbers
// never reach the record reader.
std::optional<std::string> ReadValue(Tag<std::string>, const Json& v, const std::string& path, const Context& ctx);
std::optional<std::int64_t> ReadValue(Tag<std::int64_t>, const Json& v, const std::string& path, const Context& ctx);
std::optional<double> ReadValue(Tag<double>, const Json& v, const std::string& path, const Context& ctx);
// More specialised than the Tag<T> overload, so a list type lands here, with T deduced as the
// element type without its optional.
template <class T>
std::optional<RecordList<T>> ReadValue(Tag<RecordList<T>>, const Json& v, const std::string& path, const Context& ctx);
template <class T>
std::optional<T> ReadValue(Tag<T>, const Json& v, const std::string& path, const Context& ctx);

// The members of one JSON object, looked up by the record's member names.
class Members {
public:
    // Keeps references only, so object, path and context must outlive it. ReadValue meets this by
    // creating it on the stack from its own parameters.
    Members(const Json& object, const std::string& path, const Context& ctx)
        : object_(object), path_(path), ctx_(ctx) {}

    // A missing member leaves `out` untouched, which means absent because the record was just
    // created; a null member reaches ReadValue and comes back as nullopt.
    template <class T>
    void Read(std::string_view name, std::optional<T>& out) {
        std::string path;
        if (const Json* v = Find(name, path)) out = ReadValue(Tag<T>{}, *v, path, ctx_);
    }

    // A flag: missing or null reads as false.
    void Read(std::string_view name, bool& out) {
        std::string path;
        const Json* v = Find(name, path);
        if (!v || v->is_null()) return;
        if (!v->is_boolean()) WrongType(ctx_, path, "boolean", *v);
        out = v->get<bool>();
    }

private:
    // The last matching member in the document wins (see DomBuilder).
    const Json* Find(std::string_view name, std::string& path) const {
        // Runs through to the end instead of stopping at the first match. With case ignored,
        // {"url":"a","URL":"b"} yields "b"; under Exact, looking up "url" yields "a". A last
        // occurrence that is null also wins and makes the member absent.
        const Json* found = nullptr;
        for (auto it = object_.begin(); it != object_.end(); ++it) {
            bool match = ctx_.match == MemberMatch::Exact ? it.key() == name
                                                          : text::EqualsIgnoreCase(it.key(), name);
            if (match) {
                found = &it.value();
                // Uses the document's own spelling, so an error points to the text as written, for
                // example "self.URL".
                path = path_.empty() ? it.key() : path_ + "." + it.key();
            }
        }
        return found;
    }

    const Json& object_;
    const std::string& path_;
    const Context& ctx_;
};

// In the ReadMembers overloads the field's type selects the reader, so changing a field's type
// also changes which JSON type is accepted. A name that is not asked for here is silently ignored.
void ReadMembers(Members& m, UpdaterManifestInfo& r) {
    m.Read("latestHash", r.LatestHash);
    m.Read("url", r.Url);
    m.Read("size", r.Size);
    m.Read("trustGeneration", r.TrustGeneration);
}

void ReadMembers(Members& m, ChannelSnapshot& r) {
    m.Read("channel", r.Channel);
    m.Read("hash", r.Hash);
}

void ReadMembers(Members& m, GlobalConfig& r) {
    m.Read("endpoints", r.Endpoints);
    m.Read("limitedRegions", r.LimitedRegions);
    m.Read("baseUrl", r.baseUrl);
    m.Read("manifest", r.Manifest);
    m.Read("self", r.Self);
    m.Read("snapshots", r.Snapshots);
    m.Read("manifestByHash", r.ManifestByHash);
}

void ReadMembers(Members& m, PackageDelta& r) {
    m.Read("base", r.BaseHash);
    m.Read("path", r.Path);
    m.Read("size", r.Size);
    m.Read("hash", r.Hash);
}

void ReadMembers(Members& m, UpdatePackage& r) {
    m.Read("name", r.PackageName);
    m.Read("relativePath", r.RelativePath);
    m.Read("hash", r.Hash);
    m.Read("tool", r.ToolAs);
    m.Read("size", r.Size);
    m.Read("unpackedSize", r.UnpackedSize);
    m.Read("deltas", r.Deltas);
}

void ReadMembers(Members& m, PostInstallHook& r) {
    m.Read("hook", r.HookName);
    m.Read("tool", r.Tool);
    m.Read("query", r.Query);
    m.Read("origin", r.Origin);
    m.Read("target", r.Target);
    // A plain bool, so this goes to the flag overload of Read; the other fields go through the
    // optional one.
    m.Read("override", r.Override);
}

void ReadMembers(Members& m, ExecTarget& r) {
    m.Read("bin", r.bin);
    m.Read("args", r.args);
}

void ReadMembers(Members& m, ExecOs& r) {
    m.Read("windows", r.windows);
    m.Read("linux", r.linux);
    m.Read("macos", r.macos);
}

// A release manifest and the previous release a rollout carries share their members.
template <class Release>
void ReadReleaseMembers(Members& m, Release& r) {
    m.Read("version", r.Version);
    m.Read("pkgs", r.Packages);
    m.Read("postInstallHooks", r.PostInstallHooks);
    m.Read("execTarget", r.ExecOs);
}

// A "rollout" inside "previous" is not looked up, so a rollout carries one earlier release and not
// a chain of them.
void ReadMembers(Members& m, PreviousRelease& r) { ReadReleaseMembers(m, r); }

void ReadMembers(Members& m, ReleaseRollout& r) {
    m.Read("percent", r.Percent);
    m.Read("salt", r.Salt);
    m.Read("previous", r.Previous);
}

void ReadMembers(Members& m, UpdateManifest& r) {
    ReadReleaseMembers(m, r);
    m.Read("rollout", r.Rollout);
}

// Nothing is converted: the number 12 where text is expected is an error, not "12".
std::optional<std::string> ReadValue(Tag<std::string>, const Json& v, const std::string& path, const Context& ctx) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) WrongType(ctx, path, "string", v);
    return v.get<std::string>();
}

// Sizes, generations: whole numbers from 0 up; 2.0 or -1 is no size.
std::optional<std::int64_t> ReadValue(Tag<std::int64_t>, const Json& v, const std::string& path, const Context& ctx) {
    if (v.is_null()) return std::nullopt;
    // The parser stores whole numbers without a minus sign as unsigned. The bound keeps out values
    // that fit 64 unsigned bits but not the signed result, from 9223372036854775808 up.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    // True for unsigned values as well, so 9223372036854775808 arrives here too; converted to
    // signed it wraps to a negative number, fails the test and ends in WrongType, as -1 does.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::int64_t>();
    WrongType(ctx, path, "whole number from 0", v);
}

// Takes whole numbers too: 25 and 25.0 both give 25.0. No range is checked here.
std::optional<double> ReadValue(Tag<double>, const Json& v, const std::string& path, const Context& ctx) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_number()) WrongType(ctx, path, "number", v);
    return v.get<double>();
}

// Null entries stay in the list as nullopt, so ["a", null] gives two entries and positions match
// the document. An empty array gives an empty list, which differs from an absent one. One entry of
// a wrong type rejects the whole document.
template <class T>
std::optional<RecordList<T>> ReadValue(Tag<RecordList<T>>, const Json& v, const std::string& path, const Context& ctx) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_array()) WrongType(ctx, path, "array", v);
    RecordList<T> list;
    list.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        list.push_back(ReadValue(Tag<T>{}, v[i], fmt::format("{}[{}]", path, i), ctx));
    return list;
}

// An empty object gives a record whose optional fields are absent, not nullopt; only null gives
// nullopt. The value-initialised record matters because Members leaves fields untouched when their
// names are missing.
template <class T>
std::optional<T> ReadValue(Tag<T>, const Json& v, const std::string& path, const Context& ctx) {
    if (v.is_null()) return std::nullopt;
    if (!v.is_object()) WrongType(ctx, path, "object", v);
    T record{};
    Members members(v, path, ctx);
    ReadMembers(members, record);
    return record;
}

// Builds the document as the library's own DOM parser does, except that a repeated member
// name moves to where it occurs last. So "the last occurrence wins" holds alike for exactly
// repeated names and for names that differ only in case.
class DomBuilder final : public nlohmann::json_sax<Json> {
public:
    Json root;
    // Set before a callback returns false, both for syntax errors and for the limits, so
    // ReadDocument finds the reason here whenever the parse fails.
    std::string error;

    bool null() override { return Add(nullptr); }
    bool boolean(bool v) override { return Add(v); }
    bool number_integer(number_integer_t v) override { return Add(v); }
    bool number_unsigned(number_unsigned_t v) override { return Add(v); }
    bool number_float(number_float_t v, const string_t&) override { return Add(v); }
    bool string(string_t& v) override { return Add(std::move(v)); }
    bool binary(binary_t& v) override { return Add(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override { return Open(Json::object()); }
    bool key(string_t& name) override {
        // Without the erase, a repeated name would keep its first position. For
        // {"url":"a","URL":"b","url":"c"} the tree becomes URL, url, and Find ends on "c"; with
        // the old position kept, it would end on "b".
        open_.back()->erase(name);
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(Json::array()); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

private:
    // Only the innermost open container changes, so pointers to the outer ones stay valid.
    Json* Insert(Json v) {
        // Counts containers as well as plain values, but not names: {"a":[1,2]} counts as 4.
        ++values_;
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // key() has just removed this name, so the slot is new and sits at the end of the object.
        Json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }
    bool Add(Json v) {
        if (TooMany()) return false;
        Insert(std::move(v));
        return true;
    }
    // Stops the parse at the depth limit, before the next level is built.
    bool Open(Json container) {
        if (TooMany()) return false;
        // Checked before the push, so exactly the limit may be open at once. With a limit of 2,
        // [[1]] would pass and [[[]]] would stop at the third bracket.
        if (open_.size() >= limits::kMaxJsonDepth) {
            error = fmt::format("nested deeper than the limit of {} levels", limits::kMaxJsonDepth);
            return false;
        }
        // Must be the address Insert returns, inside the tree; the parameter has been moved from
        // and dies with this call.
        open_.push_back(Insert(std::move(container)));
        return true;
    }
    bool TooMany() {
        // Asked before each insertion, so a document with exactly the limit passes and the next
        // value stops the parse.
        if (values_ < limits::kMaxJsonValues) return false;
        error = fmt::format("more than the limit of {} values", limits::kMaxJsonValues);
        return true;
    }
    bool Close() {
        open_.pop_back();
        return true;
    }

    // The chain from the root to the innermost open container. The pointers own nothing; they
    // point into root.
    std::vector<Json*> open_;
    // The name waiting for its value. A nested object may overwrite it, since Insert has used it
    // by then.
    string_t key_;
    // Not lowered when key() drops an earlier value, so repeated names still use up the limit.
    std::size_t values_ = 0;
};

template <class T>
std::optional<T> ReadDocument(std::string_view text, const Context& ctx) {
    DomBuilder builder;
    // Strict: no comments, no trailing commas, nothing after the value.
    if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false)) {
        // "[json.exception.parse_error.N] parse error at line L, column C: ..." without the tag.
        std::string_view what = builder.error;
        // The messages DomBuilder writes itself for the limits have no such tag and stay whole.
        if (auto pos = what.find("] "); pos != std::string_view::npos) what.remove_prefix(pos + 2);
        throw JsonError(fmt::format("unreadable {}: {}", ctx.document, what));
    }
    // The empty path gives top-level members bare names, such as "self" and not ".self". A root of
    // null returns nullopt here.
    return ReadValue(Tag<T>{}, builder.root, std::string(), ctx);
}

// ---- writing ----

Json WriteValue(const std::string& v) { return v; }
Json WriteValue(std::int64_t v) { return v; }
Json WriteValue(double v) { return v; }
// These declarations must come before the templates below. The records live in namespace zelvo, so
// argument-dependent lookup does not search this namespace, and a template sees only the overloads
// declared above it.
Json WriteValue(const UpdaterManifestInfo& r);
Json WriteValue(const ChannelSnapshot& r);
Json WriteValue(const PackageDelta& r);
Json WriteValue(const UpdatePackage& r);
Json WriteValue(const PreviousRelease& r);
Json WriteValue(const ReleaseRollout& r);
Json WriteValue(const PostInstallHook& r);
Json WriteValue(const ExecTarget& r);
Json WriteValue(const ExecOs& r);
template <class T>
Json WriteValue(const std::optional<T>& v);
template <class T>
Json WriteValue(const std::vector<T>& list);

template <class T>
Json WriteValue(const std::optional<T>& v) {
    // An absent value becomes an explicit null, so the member, or the list entry, keeps its place
    // in the output.
    return v ? WriteValue(*v) : Json(nullptr);
}

template <class T>
Json WriteValue(const std::vector<T>& list) {
    Json array = Json::array();
    for (const auto& entry : list) array.push_back(WriteValue(entry));
    return array;
}

// Members that are left out of the object when absent.
template <class T>
void WriteIfPresent(Json& object, const char* name, const std::optional<T>& v) {
    // Tests presence, not content: an empty list is still written as [], and a size of 0 as 0.
    if (v) object[name] = WriteValue(*v);
}

// In these writers the order of the assignments is the order of the members in the output.
Json WriteValue(const UpdaterManifestInfo& r) {
    Json o = Json::object();
    o["latestHash"] = WriteValue(r.LatestHash);
    o["url"] = WriteValue(r.Url);
    WriteIfPresent(o, "size", r.Size);
    WriteIfPresent(o, "trustGeneration", r.TrustGeneration);
    return o;
}

Json WriteValue(const ChannelSnapshot& r) {
    Json o = Json::object();
    o["channel"] = WriteValue(r.Channel);
    o["hash"] = WriteValue(r.Hash);
    return o;
}

Json WriteValue(const PackageDelta& r) {
    Json o = Json::object();
    o["base"] = WriteValue(r.BaseHash);
    o["path"] = WriteValue(r.Path);
    o["size"] = WriteValue(r.Size);
    o["hash"] = WriteValue(r.Hash);
    return o;
}

Json WriteValue(const UpdatePackage& r) {
    Json o = Json::object();
    o["name"] = WriteValue(r.PackageName);
    o["relativePath"] = WriteValue(r.RelativePath);
    o["hash"] = WriteValue(r.Hash);
    WriteIfPresent(o, "tool", r.ToolAs);
    WriteIfPresent(o, "size", r.Size);
    WriteIfPresent(o, "unpackedSize", r.UnpackedSize);
    WriteIfPresent(o, "deltas", r.Deltas);
    return o;
}

Json WriteValue(const PostInstallHook& r) {
    Json o = Json::object();
    o["hook"] = WriteValue(r.HookName);
    o["tool"] = WriteValue(r.Tool);
    WriteIfPresent(o, "query", r.Query);
    WriteIfPresent(o, "origin", r.Origin);
    WriteIfPresent(o, "target", r.Target);
    // Leaving out false loses nothing, since the reader takes a missing flag as false.
    if (r.Override) o["override"] = true;
    return o;
}

Json WriteValue(const ExecTarget& r) {
    Json o = Json::object();
    o["bin"] = WriteValue(r.bin);
    o["args"] = WriteValue(r.args);
    return o;
}

Json WriteValue(const ExecOs& r) {
    Json o = Json::object();
    o["windows"] = WriteValue(r.windows);
    o["linux"] = WriteValue(r.linux);
    o["macos"] = WriteValue(r.macos);
    return o;
}

// Counterpart of ReadReleaseMembers, shared by the current and the previous release. It returns
// the object still open to additions, so WriteUpdateManifest can append "rollout" after the common
// members.
template <class Release>
Json WriteRelease(const Release& m) {
    Json o = Json::object();
    o["version"] = WriteValue(m.Version);
    o["pkgs"] = WriteValue(m.Packages);
    o["postInstallHooks"] = WriteValue(m.PostInstallHooks);
    o["execTarget"] = WriteValue(m.ExecOs);
    return o;
}

Json WriteValue(const PreviousRelease& r) { return WriteRelease(r); }

Json WriteValue(const ReleaseRollout& r) {
    Json o = Json::object();
    o["percent"] = WriteValue(r.Percent);
    o["salt"] = WriteValue(r.Salt);
    o["previous"] = WriteValue(r.Previous);
    return o;
}

// The library's exception is turned into a JsonError, so callers handle failed writing and failed
// reading alike.
std::string Dump(const Json& doc, std::string_view document) {
    try {
        return doc.dump();  // compact, UTF-8 kept as is
    } catch (const Json::type_error& e) {
        // Text that is not valid UTF-8 cannot be written as JSON.
        throw JsonError(fmt::format("cannot write {}: {}", document, e.what()));
    }
}

// An absent list passes, as does one of exactly the limit. Null entries count too, because the
// list keeps them.
template <class List>
void CheckCount(const std::optional<List>& list, std::size_t limit, std::string_view what) {
    if (list && list->size() > limit)
        throw JsonError(fmt::format("unreadable release manifest: {} {}, more than the limit of {}", list->size(), what,
                                    limit));
}

}  // namespace

std::optional<GlobalConfig> ReadGlobalConfig(std::string_view text, MemberMatch match) {
    return ReadDocument<GlobalConfig>(text, Context{match, "bootstrap document"});
}

std::optional<UpdateManifest> ReadUpdateManifest(std::string_view text, MemberMatch match) {
    auto manifest = ReadDocument<UpdateManifest>(text, Context{match, "release manifest"});
    // A body of null has no lists to count and is returned as nullopt, not as an error.
    if (manifest) {
        CheckCount(manifest->Packages, limits::kMaxPackages, "packages");
        CheckCount(manifest->PostInstallHooks, limits::kMaxHooks, "post-install hooks");
    }
    return manifest;
}

std::string WriteUpdateManifest(const UpdateManifest& m) {
    Json o = WriteRelease(m);
    WriteIfPresent(o, "rollout", m.Rollout);
    return Dump(o, "release manifest");
}

std::string WriteGlobalConfig(const GlobalConfig& cfg) {
    Json o = Json::object();
    o["endpoints"] = WriteValue(cfg.Endpoints);
    o["limitedRegions"] = WriteValue(cfg.LimitedRegions);
    o["baseUrl"] = WriteValue(cfg.baseUrl);
    o["manifest"] = WriteValue(cfg.Manifest);
    o["self"] = WriteValue(cfg.Self);
    // Left out rather than written as null, so a configuration without snapshots gives a document
    // with no trace of these two members.
    WriteIfPresent(o, "snapshots", cfg.Snapshots);
    WriteIfPresent(o, "manifestByHash", cfg.ManifestByHash);
    return Dump(o, "bootstrap document");
}

}  // namespace zelvo::json

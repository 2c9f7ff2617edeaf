#pragma once
// The text form shared by every record: "Name { A = x, B = y }". Absent values print as
// nothing, booleans as True/False, lists as "[a, b]", nested records in their own text form.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zelvo {

template <class T>
concept HasRecordText = requires(const T& t) {
    { ToString(t) } -> std::convertible_to<std::string>;
};

class RecordText {
public:
    explicit RecordText(std::string_view name) : text_(name) { text_ += " {"; }

    template <class T>
    RecordText& Add(std::string_view member, const T& value) {
        text_ += first_ ? " " : ", ";
        first_ = false;
        text_ += member;
        text_ += " = ";
        text_ += Value(value);
        return *this;
    }

    // Members a document may leave out entirely (added to the format later): printed only when
    // present, so the text of a record without them stays what it was.
    template <class T>
    RecordText& AddIfPresent(std::string_view member, const std::optional<T>& value) {
        if (value) Add(member, value);
        return *this;
    }

    std::string Str() const { return text_ + " }"; }

    template <class T>
    static std::string Value(const T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            return v ? "True" : "False";
        } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                             std::is_same_v<T, const char*>) {
            return std::string(v);
        } else if constexpr (requires { typename T::value_type; v.has_value(); }) {
            return v ? Value(*v) : std::string();
        } else if constexpr (requires { v.begin(); v.end(); }) {
            std::string out = "[";
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                out += Value(item);
            }
            return out + "]";
        } else if constexpr (HasRecordText<T>) {
            return ToString(v);
        } else {
            return fmt::format("{}", v);
        }
    }

private:
    std::string text_;
    bool first_ = true;
};

}  // namespace zelvo

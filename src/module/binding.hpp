// Parameter lists derived from C++ signatures. Each C++ parameter type maps to
// the one Kind that converts a Python argument into it, and to the one member
// of Argument that holds the result: a row cannot name a kind its operation
// does not read, and a type with no conversion does not compile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "module/call_frame.hpp"

namespace tavro::py {

template <class T>
struct Converted;  // no definition: a parameter type without a conversion

template <>
struct Converted<std::int32_t> {
    static constexpr Kind kind = Kind::int32;
    static std::int32_t read(const Argument& a) { return a.int32; }
};
template <>
struct Converted<std::uint16_t> {
    static constexpr Kind kind = Kind::uint16;
    static std::uint16_t read(const Argument& a) { return a.uint16; }
};
template <>
struct Converted<std::uint32_t> {
    static constexpr Kind kind = Kind::uint32;
    static std::uint32_t read(const Argument& a) { return a.uint32; }
};
template <>
struct Converted<std::uint64_t> {
    static constexpr Kind kind = Kind::uint64;
    static std::uint64_t read(const Argument& a) { return a.uint64; }
};
template <>
struct Converted<bool> {
    static constexpr Kind kind = Kind::boolean;
    static bool read(const Argument& a) { return a.boolean; }
};
template <>
struct Converted<std::string_view> {  // a str, as UTF-8
    static constexpr Kind kind = Kind::str;
    static std::string_view read(const Argument& a) {
        return {reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size()};
    }
};
template <>
struct Converted<std::span<const std::uint8_t>> {  // bytes
    static constexpr Kind kind = Kind::bytes;
    static std::span<const std::uint8_t> read(const Argument& a) { return a.bytes; }
};
template <>
struct Converted<std::span<std::uint8_t>> {  // a bytearray, changed in place
    static constexpr Kind kind = Kind::bytearray;
    static std::span<std::uint8_t> read(const Argument& a) { return a.buffer; }
};
template <>
struct Converted<PyObject*> {  // any object, borrowed for the call
    static constexpr Kind kind = Kind::object;
    static PyObject* read(const Argument& a) { return a.object; }
};

// A parameter the caller never passes: a value the row fixes (a cipher, a
// button, a masked input).
template <class T>
inline constexpr bool is_fixed = std::is_enum_v<std::remove_cvref_t<T>>;

template <class... T>
inline constexpr std::size_t python_count = (std::size_t{0} + ... + (is_fixed<T> ? 0 : 1));

// Where each C++ parameter comes from: the index of its Python argument, or
// of its fixed value.
template <class... T>
constexpr std::array<std::size_t, sizeof...(T)> sources() {
    constexpr bool fixed[] = {is_fixed<T>..., false};
    std::array<std::size_t, sizeof...(T)> out{};
    std::size_t python = 0, given = 0;
    for (std::size_t i = 0; i < sizeof...(T); ++i) out[i] = fixed[i] ? given++ : python++;
    return out;
}

template <class T>
constexpr Kind kind_of() {
    if constexpr (is_fixed<T>) {
        return Kind::object;  // never read: a fixed parameter has no Python argument
    } else {
        return Converted<std::remove_cvref_t<T>>::kind;
    }
}

// {name, kind} for each Python parameter of T..., named by `names` in order.
template <class... T, std::size_t N>
constexpr std::array<Parameter, N> parameters_of(const std::array<const char*, N>& names) {
    static_assert(N == python_count<T...>, "one name for each parameter the caller passes");
    std::array<Parameter, N> out{};
    if constexpr (N > 0) {
        constexpr bool fixed[] = {is_fixed<T>...};
        constexpr Kind kinds[] = {kind_of<T>()...};
        std::size_t python = 0;
        for (std::size_t i = 0; i < sizeof...(T); ++i) {
            if (!fixed[i]) out[python] = {names[python], kinds[i]}, ++python;
        }
    }
    return out;
}

// Calls `function(leading..., P...)`, with each P read from the Python
// arguments by its C++ type or, for a fixed parameter, taken from `Fixed...`
// in order. For a member function, the object leads.
template <class... P>
struct Call {
    static constexpr auto source = sources<P...>();

    template <std::size_t N>
    static constexpr std::array<Parameter, N> parameters(const std::array<const char*, N>& names) {
        return parameters_of<P...>(names);
    }

    template <auto... Fixed, class Function, class... Leading>
    static decltype(auto) invoke(const Arguments& arguments, Function&& function, Leading&&... leading) {
        static_assert(sizeof...(Fixed) == sizeof...(P) - python_count<P...>, "one fixed value for each fixed parameter");
        return invoke_with<Fixed...>(std::index_sequence_for<P...>{}, arguments, std::forward<Function>(function),
                                     std::forward<Leading>(leading)...);
    }

private:
    template <auto... Fixed, std::size_t... I, class Function, class... Leading>
    static decltype(auto) invoke_with(std::index_sequence<I...>, const Arguments& arguments, Function&& function,
                                      Leading&&... leading) {
        constexpr std::tuple fixed{Fixed...};
        return std::invoke(std::forward<Function>(function), std::forward<Leading>(leading)...,
                           pick<P, I>(arguments, fixed)...);
    }

    template <class T, std::size_t I, class Tuple>
    static std::remove_cvref_t<T> pick(const Arguments& arguments, const Tuple& fixed) {
        if constexpr (is_fixed<T>) {
            static_assert(std::is_same_v<std::remove_cvref_t<std::tuple_element_t<source[I], Tuple>>,
                                         std::remove_cvref_t<T>>,
                          "a fixed value of the parameter's own type");
            return std::get<source[I]>(fixed);
        } else {
            return Converted<std::remove_cvref_t<T>>::read(arguments[source[I]]);
        }
    }
};

// The parameters of a member function or a plain function, and its result.
template <class F>
struct Signed;
template <class R, class C, class... P>
struct Signed<R (C::*)(P...)> : Call<P...> {
    using Result = R;
};
template <class R, class... P>
struct Signed<R (*)(P...)> : Call<P...> {
    using Result = R;
};

// A name usable as a template argument: "mouse_move".
template <std::size_t N>
struct Name {
    char text[N];
    constexpr Name(const char (&given)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = given[i];
    }
};

}  // namespace tavro::py

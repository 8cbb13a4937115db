// The events that can come while the console's reader waits, and the names
// the unbatched tool takes them by (--then NAME): one list for the sweep that
// asks for them and the tool that plays them. A header, as the unbatched tool
// is also built on its own.
#pragma once

#include <signal.h>

#include <array>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

namespace testing_support {

enum class Event { interrupt, terminate, hang_up, quit, stop, resume, tick };

inline constexpr std::array<std::pair<Event, std::string_view>, 7> event_names{{
    {Event::interrupt, "int"},
    {Event::terminate, "term"},
    {Event::hang_up, "hup"},
    {Event::quit, "quit"},
    {Event::stop, "stop"},
    {Event::resume, "cont"},
    {Event::tick, "tick"},
}};

constexpr std::string_view event_name(Event event) {
    for (const auto& [e, name] : event_names)
        if (e == event) return name;
    return "?";
}

constexpr std::optional<Event> event_named(std::string_view name) {
    for (const auto& [e, n] : event_names)
        if (n == name) return e;
    return std::nullopt;
}

inline std::ostream& operator<<(std::ostream& out, Event event) { return out << event_name(event); }

// The signal an event is; a tick is none (0): each player has its own timer.
inline int signal_of(Event event) {
    switch (event) {
    case Event::interrupt: return SIGINT;
    case Event::terminate: return SIGTERM;
    case Event::hang_up: return SIGHUP;
    case Event::quit: return SIGQUIT;
    case Event::stop: return SIGTSTP;
    case Event::resume: return SIGCONT;
    case Event::tick: return 0;
    }
    return 0;
}

static_assert(
    [] {
        for (int e = 0; e <= static_cast<int>(Event::tick); ++e)
            if (event_name(static_cast<Event>(e)) == "?") return false;
        return true;
    }(),
    "every event has a name");

}  // namespace testing_support

/*
 * Asks systemd over the system bus for a unit's ActiveState, giving an empty string when the bus
 * cannot be opened, the unit name cannot become an object path, or the unit is not loaded.
 */
#include "platform/ServiceState.h"

#include <systemd/sd-bus.h>

#include <cstdlib>

namespace platform {

std::string UnitActiveState(const std::string& unit) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return {};
    std::string state;
    char* path = nullptr;
    // The unit name is escaped into an object path under systemd's unit root; if that fails, state
    // stays empty.
    if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &path) >= 0) {
        const auto property = [&](const char* name) {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            char* value = nullptr;
            std::string text;
            if (sd_bus_get_property_string(bus, "org.freedesktop.systemd1", path,
                                           "org.freedesktop.systemd1.Unit", name, &error,
                                           &value) >= 0 &&
                value)
                text = value;
            // Freed on every path, including after a failed call; freeing a null pointer does
            // nothing.
            std::free(value);
            sd_bus_error_free(&error);
            return text;
        };
        // A unit without a file is reported inactive: it is not known.
        if (property("LoadState") == "loaded")
            state = property("ActiveState");
        std::free(path);
    }
    // Releases the bus on every path, including when the path could not be encoded.
    sd_bus_flush_close_unref(bus);
    return state;
}

} // namespace platform

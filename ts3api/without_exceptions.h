// Nothing may unwind into the host: it has no handler for our exceptions, and running out of
// memory must leave the client running. Such a failure is silent, as every failure here is.
#pragma once

template <typename Body>
void withoutExceptions(Body&& body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

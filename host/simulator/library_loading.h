// The platform's side of loading a plug-in as the client does: dlopen on Linux, LoadLibraryW on Windows.
#pragma once

#include <cstddef>
#include <string>

namespace hostsim {

// The library loaded with every symbol bound now; null with `error` set when it cannot be.
void* openLibrary(const std::string& path, std::string& error);
void* librarySymbol(void* library, const char* name);
void closeLibrary(void* library);

// A constant or a static buffer lies inside a loaded object; a malloc block never does. Releasing
// such a pointer through the plug-in's free would bring the client down.
bool insideLoadedObject(const void* pointer);

// How many bytes the malloc block holds.
std::size_t allocatedSize(const void* block);

// A new empty file in the temporary folder, for a private copy of a library; empty on failure.
std::string newTemporaryFile();
void removeTemporaryFile(const std::string& path);

}  // namespace hostsim

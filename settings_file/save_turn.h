// A save's turn among the clients saving into one folder, held from its read of the file to the end
// of its write: another client's save that read the file earlier cannot write after it and undo it.
#pragma once

#include <cstdint>
#include <string>

class SaveTurn {
public:
    // Waits a few hundred milliseconds at most for another client's save. Where the platform or
    // the file system has no such lock, or the folder cannot be opened, the turn is had at once.
    explicit SaveTurn(const std::string& file);
    ~SaveTurn();
    SaveTurn(const SaveTurn&) = delete;
    SaveTurn& operator=(const SaveTurn&) = delete;

    // False while another client's save holds the folder for longer than a save may wait.
    bool held() const { return held_; }
    // Once the new text is in place, before the folder reaches the disk.
    void letGo();

private:
    std::intptr_t handle_ = -1;  // the platform's: a folder descriptor, or a mutex handle
    bool held_ = false;
};

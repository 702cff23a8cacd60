// A reference-counted pointer to an immutable value: how snapshots share the tables that did not
// change. Counted with a plain integer, since snapshots are built, copied and freed on the GUI
// thread only (the audio threads only read through the pointers), and with no virtual function,
// unlike std::shared_ptr's control block.
#pragma once

#include <cstddef>
#include <utility>

template <typename T>
class SharedConst {
public:
    constexpr SharedConst() = default;
    static SharedConst of(T value) { return SharedConst(new Block{1, std::move(value)}); }

    SharedConst(const SharedConst& other) : block_(other.block_)
    {
        if (block_ != nullptr) {
            ++block_->count;
        }
    }
    SharedConst(SharedConst&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedConst& operator=(SharedConst other) noexcept
    {
        std::swap(block_, other.block_);
        return *this;
    }
    ~SharedConst()
    {
        if (block_ != nullptr && --block_->count == 0) {
            delete block_;
        }
    }

    const T* get() const { return block_ != nullptr ? &block_->value : nullptr; }
    const T& operator*() const { return block_->value; }
    const T* operator->() const { return &block_->value; }
    explicit operator bool() const { return block_ != nullptr; }

private:
    struct Block {
        std::size_t count;
        T value;
    };
    explicit SharedConst(Block* block) : block_(block) {}
    Block* block_ = nullptr;
};

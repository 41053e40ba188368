// Owning holder of one built message: a heap array that is always zero-terminated.
#pragma once

#include <cstddef>
#include <memory>

class MessageBuffer
{
public:
    MessageBuffer() = default;
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    MessageBuffer(MessageBuffer&&) = default;
    MessageBuffer& operator=(MessageBuffer&&) = default;

    // Replaces the held array with a zero-filled one of n + 1 bytes; false (holder empty) on failure.
    bool Allocate(size_t n);
    // Frees the held array.
    void Reset();

    char* Get() const { return m_pData.get(); }
    // Message length without the terminating zero.
    size_t Length() const { return m_nLength; }
    bool Empty() const { return !m_pData; }

private:
    std::unique_ptr<char[]> m_pData;
    size_t m_nLength = 0;
};

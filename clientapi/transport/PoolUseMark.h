// The use mark of a pooled connection, one rule for every pool: a connection in use is never freed
// under its user. A pool that drops a connection retires it; a connection that nobody uses is freed
// by the pool at once, one in use is freed by its user's release.
#pragma once

#include <atomic>

class PoolUseMark {
public:
    enum State : int { kFree = 0, kBusy = 1, kRetired = 2, kNew = 4 };

    explicit PoolUseMark(int state = kFree) : m_state(state) {}

    // Takes a free connection that no pool has dropped.
    bool TryAcquire()
    {
        int expected = kFree;
        return m_state.compare_exchange_strong(expected, kBusy);
    }
    // Marks a connection that the caller already holds, or a new one it was handed, as in use.
    void MarkBusy() { m_state.fetch_or(kBusy); m_state.fetch_and(~kNew); }
    // The user's release; true when the connection was retired meanwhile and the caller frees it.
    bool Release() { return (m_state.fetch_and(~(kBusy | kNew)) & kRetired) != 0; }
    // The pool's drop; true when nobody uses the connection and the pool frees it now.
    bool Retire() { return (m_state.fetch_or(kRetired) & kBusy) == 0; }
    // A connection no pool keeps: its user's release frees it.
    void OwnedByUser() { m_state.store(kBusy | kRetired); }

    bool IsBusy() const { return (m_state.load() & kBusy) != 0; }
    bool IsRetired() const { return (m_state.load() & kRetired) != 0; }
    // -1 new, 0 free, 1 in use.
    int Legacy() const
    {
        const int state = m_state.load();
        return (state & kBusy) ? 1 : (state & kNew) ? -1 : 0;
    }

private:
    std::atomic<int> m_state;
};

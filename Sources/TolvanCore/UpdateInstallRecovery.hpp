#pragma once

// Remembers an update install or a termination that was held back because
// audio was in use, so that it can be resumed once it is safe.

namespace tolvan {

struct UpdateInstallRecovery {
    bool deferredInstallPending = false;
    bool terminationRetryPending = false;

    void deferInstall() { deferredInstallPending = true; }
    // True once, when `safe` and an install is pending; the pending install
    // is then taken. Otherwise nothing changes.
    bool takeDeferredInstallIfSafe(bool safe) { return take(deferredInstallPending, safe); }

    void terminationWasCancelled() { terminationRetryPending = true; }
    bool takeTerminationRetryIfSafe(bool safe) { return take(terminationRetryPending, safe); }

    void installationAborted()
    {
        deferredInstallPending = false;
        terminationRetryPending = false;
    }

    bool operator==(const UpdateInstallRecovery&) const = default;

private:
    static bool take(bool& pending, bool safe)
    {
        if (!safe || !pending) return false;
        pending = false;
        return true;
    }
};

} // namespace tolvan

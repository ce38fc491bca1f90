#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace tapewell
{
// One object of T for the whole process while anyone holds it, made again when
// the next one asks after the last has let go.
template <typename T> std::shared_ptr<T> getProcessShared()
{
    static std::mutex mutex;
    static std::weak_ptr<T> current;
    const std::lock_guard<std::mutex> lock (mutex);
    auto shared = current.lock();
    if (shared == nullptr)
    {
        shared = std::make_shared<T>();
        current = shared;
    }
    return shared;
}

// A thread that serves every client of its kind in the process, in passes.
// A client joins without waiting for a pass, and once it has left no pass
// touches it. The derived class starts the thread and, in its destructor,
// stops it before its own members go.
template <typename Client> class ClientThread : protected juce::Thread
{
public:
    void add (Client& client)
    {
        {
            const std::lock_guard<std::mutex> lock (pendingMutex);
            joining.push_back (&client);
        }
        wake.signal();
    }

    // Waits for a pass under way.
    void remove (Client& client)
    {
        {
            const std::lock_guard<std::mutex> lock (pendingMutex);
            joining.erase (std::remove (joining.begin(), joining.end(), &client), joining.end());
        }
        const std::lock_guard<std::mutex> lock (passMutex);
        clients.erase (std::remove (clients.begin(), clients.end(), &client), clients.end());
    }

    void signal() noexcept { wake.signal(); }
    bool isExiting() const noexcept { return threadShouldExit(); }

protected:
    explicit ClientThread (const juce::String& name) : juce::Thread (name) {}

    void stop()
    {
        signalThreadShouldExit();
        wake.signal();
        stopThread (-1);
    }

    // One pass over the clients; how long to wait for the next, -1 for a signal.
    virtual int pass (const std::vector<Client*>& clientsNow) = 0;

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            int waitMs = -1;
            {
                const std::lock_guard<std::mutex> lock (passMutex);
                {
                    const std::lock_guard<std::mutex> pending (pendingMutex);
                    clients.insert (clients.end(), joining.begin(), joining.end());
                    joining.clear();
                }
                waitMs = pass (clients);
            }
            wake.wait (waitMs);
        }
    }

    std::mutex passMutex; // held for a whole pass
    std::vector<Client*> clients;
    std::mutex pendingMutex;
    std::vector<Client*> joining;
    juce::WaitableEvent wake;
};
} // namespace tapewell

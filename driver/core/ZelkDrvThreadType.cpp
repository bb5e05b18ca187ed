// POSIX implementation of the driver's thread, mutex and condition wrappers.
#include "ZelkDrvThreadType.h"

#include <unistd.h>

// Wraps pthread calls so that a thread is handled as a plain number. InitialInvalidZelkThread
// clears a handle, CreateZelkThread fills it and WaitZelkThread may join it once; a failed
// creation leaves the handle's old value in place. Critical sections are the same mutexes under a
// second set of names.
bool CreateZelkThread(ZELK_THREAD* handle, ZELK_THREAD_ROUTINE routine, void* argument,
                      unsigned long* threadId) {
  if (threadId) *threadId = 0;
  pthread_t t;
  if (pthread_create(&t, nullptr, routine, argument) != 0) return false;
  *handle = static_cast<ZELK_THREAD>(t);
  return true;
}

bool WaitZelkThread(ZELK_THREAD* handle) {
  // Blocks until the routine ends and drops its result; the handle stays non-zero, so
  // IsValidZelkThread still returns true afterwards.
  return pthread_join(static_cast<pthread_t>(*handle), nullptr) == 0;
}

void ExitZelkThread() { pthread_exit(nullptr); }

ZELK_THREAD* InitialInvalidZelkThread(ZELK_THREAD* handle) {
  *handle = 0;
  return handle;
}

bool IsValidZelkThread(const ZELK_THREAD* handle) { return *handle != 0; }

// Forgets the handle only: the thread is neither joined nor detached.
bool DestroyZelkThread(ZELK_THREAD* handle) {
  *handle = 0;
  return true;
}

unsigned long GetCurrentZelkThreadId() { return static_cast<unsigned long>(pthread_self()); }

unsigned long GetCurrentZelkProcessId() { return static_cast<unsigned long>(getpid()); }

bool CreateZelkMutex(ZELK_MUTEX* m) { return pthread_mutex_init(m, nullptr) == 0; }
bool DestroyZelkMutex(ZELK_MUTEX* m) { return pthread_mutex_destroy(m) == 0; }
int LockZelkMutex(ZELK_MUTEX* m) { return pthread_mutex_lock(m); }
int UnlockZelkMutex(ZELK_MUTEX* m) { return pthread_mutex_unlock(m); }
void InitialInvalidZelkMutex(ZELK_MUTEX*) {}
// Always true, as no invalid mark is kept for a mutex; the caller must remember whether it created
// one.
bool IsValidZelkMutex(const ZELK_MUTEX*) { return true; }

bool CreateZelkCriticalSection(ZELK_CRITICAL_SECTION* cs) { return CreateZelkMutex(cs); }
bool DestroyZelkCriticalSection(ZELK_CRITICAL_SECTION* cs) { return DestroyZelkMutex(cs); }
int EnterZelkCriticalSection(ZELK_CRITICAL_SECTION* cs) { return LockZelkMutex(cs); }
int LeaveZelkCriticalSection(ZELK_CRITICAL_SECTION* cs) { return UnlockZelkMutex(cs); }
void InitialInvalidZelkCriticalSection(ZELK_CRITICAL_SECTION*) {}
bool IsValidZelkCriticalSection(const ZELK_CRITICAL_SECTION*) { return true; }

bool CreateZelkCondition(ZELK_CONDITION* c) { return pthread_cond_init(c, nullptr) == 0; }
bool DestroyZelkCondition(ZELK_CONDITION* c) { return pthread_cond_destroy(c) == 0; }
int SignalZelkCondition(ZELK_CONDITION* c) { return pthread_cond_signal(c); }
// The caller must hold `m`, which is released during the sleep and held again on return; wake-ups
// can be spurious, so test the awaited state in a loop.
int WaitZelkCondition(ZELK_CONDITION* c, ZELK_MUTEX* m) { return pthread_cond_wait(c, m); }
void InitialInvalidZelkCondition(ZELK_CONDITION*) {}
bool IsValidZelkCondition(const ZELK_CONDITION*) { return true; }

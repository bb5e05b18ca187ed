// A thin layer over POSIX threads, mutexes and condition variables used by every driver thread.
#pragma once

#include <pthread.h>

// Gives driver code POSIX threads, locks and conditions behind plain functions that report in two
// styles. Those returning bool give true for success or validity, while the int ones pass on the
// pthread error number, where 0 is success. Mutexes and conditions must be created before use.
typedef unsigned long ZELK_THREAD;  // the POSIX thread id; 0 means no thread
typedef pthread_mutex_t ZELK_MUTEX;
// The same type as ZELK_MUTEX, created with default attributes and so not recursive: a thread must
// leave it before entering again.
typedef pthread_mutex_t ZELK_CRITICAL_SECTION;
typedef pthread_cond_t ZELK_CONDITION;
typedef void* (*ZELK_THREAD_ROUTINE)(void*);

bool CreateZelkThread(ZELK_THREAD* handle, ZELK_THREAD_ROUTINE routine, void* argument,
                      unsigned long* threadId);
bool WaitZelkThread(ZELK_THREAD* handle);
[[noreturn]] void ExitZelkThread();
ZELK_THREAD* InitialInvalidZelkThread(ZELK_THREAD* handle);
bool IsValidZelkThread(const ZELK_THREAD* handle);
// Belongs after WaitZelkThread: once the handle is 0, the thread can no longer be joined through
// it.
bool DestroyZelkThread(ZELK_THREAD* handle);
unsigned long GetCurrentZelkThreadId();
unsigned long GetCurrentZelkProcessId();

bool CreateZelkMutex(ZELK_MUTEX* m);
bool DestroyZelkMutex(ZELK_MUTEX* m);
int LockZelkMutex(ZELK_MUTEX* m);
int UnlockZelkMutex(ZELK_MUTEX* m);
void InitialInvalidZelkMutex(ZELK_MUTEX* m);
bool IsValidZelkMutex(const ZELK_MUTEX* m);

bool CreateZelkCriticalSection(ZELK_CRITICAL_SECTION* cs);
bool DestroyZelkCriticalSection(ZELK_CRITICAL_SECTION* cs);
int EnterZelkCriticalSection(ZELK_CRITICAL_SECTION* cs);
int LeaveZelkCriticalSection(ZELK_CRITICAL_SECTION* cs);
void InitialInvalidZelkCriticalSection(ZELK_CRITICAL_SECTION* cs);
bool IsValidZelkCriticalSection(const ZELK_CRITICAL_SECTION* cs);

bool CreateZelkCondition(ZELK_CONDITION* c);
bool DestroyZelkCondition(ZELK_CONDITION* c);
int SignalZelkCondition(ZELK_CONDITION* c);
int WaitZelkCondition(ZELK_CONDITION* c, ZELK_MUTEX* m);
void InitialInvalidZelkCondition(ZELK_CONDITION* c);
bool IsValidZelkCondition(const ZELK_CONDITION* c);

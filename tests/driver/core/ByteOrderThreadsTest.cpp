// Byte order of wire fields and the thread, mutex and condition wrappers.
#include <gtest/gtest.h>

#include <cstring>

#include "ZelkDrvByteOrder.h"
#include "ZelkDrvThreadType.h"

namespace {

TEST(ByteOrder, WireBytesBecomeHostValues) {
  const uint8_t wire16[2] = {0x12, 0x34};
  uint16_t v16;
  memcpy(&v16, wire16, 2);
  EXPECT_EQ(0x1234, DeviceToHostWORD(v16));
  EXPECT_EQ(0x1234, DeviceToHostWORDPtr(&v16));
  EXPECT_EQ(0x1234, v16);

  const uint8_t wire32[4] = {0x12, 0x34, 0x56, 0x78};
  uint32_t v32;
  memcpy(&v32, wire32, 4);
  EXPECT_EQ(0x12345678u, DeviceToHostDWORD(v32));
  EXPECT_EQ(0x78u, DeviceToHostDWORD(v32) & 0xFF);
  EXPECT_EQ(0x12345678u, DeviceToHostDWORDPtr(&v32));
  EXPECT_EQ(0x12345678u, v32);

  uint8_t q[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t reversed[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(q, DeviceToHostQWORDPtr(q));
  EXPECT_EQ(0, memcmp(q, reversed, 8));
  EXPECT_EQ(0x1234u, HostToDeviceWORD(DeviceToHostWORD(0x1234)));
}

TEST(ByteOrder, UnalignedFieldHelpers) {
  uint8_t buf[9] = {0};
  PutBE32(buf + 1, 0x01020304);
  PutBE24(buf + 5, 0x0A0B0C);
  EXPECT_EQ(0x01020304u, GetBE32(buf + 1));
  EXPECT_EQ(0x0A0B0Cu, GetBE24(buf + 5));
  EXPECT_EQ(0x0102, GetBE16(buf + 1));
  EXPECT_EQ(0x0A, buf[5]);
}

struct Shared {
  ZELK_MUTEX mutex;
  ZELK_CONDITION cond;
  int value = 0;
};

void* Producer(void* arg) {
  Shared* s = static_cast<Shared*>(arg);
  LockZelkMutex(&s->mutex);
  s->value = 42;
  SignalZelkCondition(&s->cond);
  UnlockZelkMutex(&s->mutex);
  ExitZelkThread();
}

TEST(Threads, CreateWaitAndSignal) {
  Shared s;
  InitialInvalidZelkMutex(&s.mutex);
  InitialInvalidZelkCondition(&s.cond);
  ASSERT_TRUE(CreateZelkMutex(&s.mutex));
  ASSERT_TRUE(CreateZelkCondition(&s.cond));
  EXPECT_TRUE(IsValidZelkMutex(&s.mutex));
  EXPECT_TRUE(IsValidZelkCondition(&s.cond));

  ZELK_THREAD handle;
  InitialInvalidZelkThread(&handle);
  EXPECT_FALSE(IsValidZelkThread(&handle));
  unsigned long tid = 99;
  EXPECT_EQ(0, LockZelkMutex(&s.mutex));
  ASSERT_TRUE(CreateZelkThread(&handle, Producer, &s, &tid));
  EXPECT_EQ(0u, tid);  // the id output is cleared, not filled
  EXPECT_TRUE(IsValidZelkThread(&handle));
  while (s.value == 0) EXPECT_EQ(0, WaitZelkCondition(&s.cond, &s.mutex));
  EXPECT_EQ(0, UnlockZelkMutex(&s.mutex));
  EXPECT_TRUE(WaitZelkThread(&handle));
  EXPECT_EQ(42, s.value);
  EXPECT_TRUE(DestroyZelkThread(&handle));
  EXPECT_FALSE(IsValidZelkThread(&handle));
  EXPECT_TRUE(DestroyZelkCondition(&s.cond));
  EXPECT_TRUE(DestroyZelkMutex(&s.mutex));
}

TEST(Threads, CriticalSectionExcludes) {
  ZELK_CRITICAL_SECTION cs;
  ASSERT_TRUE(CreateZelkCriticalSection(&cs));
  EXPECT_TRUE(IsValidZelkCriticalSection(&cs));
  EXPECT_EQ(0, EnterZelkCriticalSection(&cs));
  EXPECT_NE(0, pthread_mutex_trylock(&cs));
  EXPECT_EQ(0, LeaveZelkCriticalSection(&cs));
  EXPECT_TRUE(DestroyZelkCriticalSection(&cs));
  EXPECT_NE(0u, GetCurrentZelkProcessId());
  EXPECT_EQ(static_cast<unsigned long>(pthread_self()), GetCurrentZelkThreadId());
}

}  // namespace

// Byte order of wire fields, the general operation's element types, and the thread, mutex and
// condition wrappers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DdsDataType.h"
#include "ZelkDrvByteOrder.h"
#include "ZelkDrvThreadType.h"

namespace {

// Each element type's size and what its turn does to 17 bytes 0..16: the whole elements reversed
// as 16, 32 or 64-bit values or as two 32-bit halves, a shorter tail left as it is.
TEST(DdsDataType, SizesAndTurns) {
  // Size and turn are separate properties. Types 5 and 13 are 8 bytes long but turn as two halves,
  // 3 2 1 0 7 6 5 4, while type 15 reverses all eight. Types 0, 1 and 16 have size 0 and leave the
  // data untouched.
  const struct {
    DDS_DATA_TYPE type;
    uint32_t size;
    std::vector<uint8_t> turned;
  } cases[] = {
      {0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {2, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {3, 2, {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 16}},
      {4, 4, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 16}},
      {5, 8, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 16}},
      {6, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {7, 2, {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 16}},
      {8, 4, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 16}},
      {9, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {11, 2, {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 16}},
      {12, 4, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 16}},
      {13, 8, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 16}},
      {14, 4, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 16}},
      {15, 8, {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 16}},
      {16, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.size, DdsElementSize(c.type));
    // 17 is two 8-byte elements plus one byte, so each multi-byte type has an incomplete tail that
    // must stay in place.
    std::vector<uint8_t> bytes(17);
    for (uint8_t i = 0; i < 17; ++i) bytes[i] = i;
    ConvertDdsElements(bytes.data(), 17, c.type);
    EXPECT_EQ(c.turned, bytes);
    ConvertDdsElements(bytes.data(), 17, c.type);
    for (uint8_t i = 0; i < 17; ++i) EXPECT_EQ(i, bytes[i]);  // the same turn brings them back
  }
}

TEST(ByteOrder, WireBytesBecomeHostValues) {
  const uint8_t wire16[2] = {0x12, 0x34};
  uint16_t v16;
  // Copying the bytes keeps their wire order in memory; on a little-endian host v16 then reads as
  // 0x3412 until it is converted.
  memcpy(&v16, wire16, 2);
  EXPECT_EQ(0x1234, DeviceToHostWORD(v16));
  // The pointer form converts in place and also returns the value. It has to come after the
  // by-value call, which needs v16 still in wire order.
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
  // Returns the pointer it was given, with all eight bytes reversed in place.
  EXPECT_EQ(q, DeviceToHostQWORDPtr(q));
  EXPECT_EQ(0, memcmp(q, reversed, 8));
  EXPECT_EQ(0x1234u, HostToDeviceWORD(DeviceToHostWORD(0x1234)));
}

TEST(ByteOrder, UnalignedFieldHelpers) {
  // The fields start at odd offsets: four bytes from 1 to 4, then three from 5 to 7, so the
  // helpers can't rely on alignment.
  uint8_t buf[9] = {0};
  PutBE32(buf + 1, 0x01020304);
  PutBE24(buf + 5, 0x0A0B0C);
  EXPECT_EQ(0x01020304u, GetBE32(buf + 1));
  EXPECT_EQ(0x0A0B0Cu, GetBE24(buf + 5));
  // A 16-bit read at the same place gives the upper half of the 32-bit value, since the high byte
  // comes first.
  EXPECT_EQ(0x0102, GetBE16(buf + 1));
  EXPECT_EQ(0x0A, buf[5]);
}

// The mutex guards value, and a value other than 0 is the state that the waiting thread checks for
// around the condition.
struct Shared {
  ZELK_MUTEX mutex;
  ZELK_CONDITION cond;
  int value = 0;
};

// Changes value before signalling, both under the mutex, so a waiter that wakes finds 42.
// ExitZelkThread ends the thread, which is why no return statement follows.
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
  // The mutex is held while the thread is created, so the producer can't signal before the wait
  // below releases it, and no signal is lost. The wait sits in a loop on value because a condition
  // may wake without a signal.
  EXPECT_EQ(0, LockZelkMutex(&s.mutex));
  ASSERT_TRUE(CreateZelkThread(&handle, Producer, &s, &tid));
  EXPECT_EQ(0u, tid);  // the id output is cleared, not filled
  EXPECT_TRUE(IsValidZelkThread(&handle));
  while (s.value == 0) EXPECT_EQ(0, WaitZelkCondition(&s.cond, &s.mutex));
  EXPECT_EQ(0, UnlockZelkMutex(&s.mutex));
  // Joining first means the producer has finished with the mutex and condition before they are
  // destroyed.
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
  // The second lock is tried from the thread that already holds it, so the check also needs a
  // mutex that isn't recursive; a recursive one would let its owner in.
  EXPECT_NE(0, pthread_mutex_trylock(&cs));
  EXPECT_EQ(0, LeaveZelkCriticalSection(&cs));
  EXPECT_TRUE(DestroyZelkCriticalSection(&cs));
  EXPECT_NE(0u, GetCurrentZelkProcessId());
  // The id is the pthread handle converted to a number, not the kernel's thread number.
  EXPECT_EQ(static_cast<unsigned long>(pthread_self()), GetCurrentZelkThreadId());
}

}  // namespace

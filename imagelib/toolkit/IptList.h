// The doubly linked record lists of the toolkit's contour and component sets: a list is its first
// and last record and a count; records link through their own prev and next.
#pragma once

#include <cstdint>

template <typename Record>
struct IptListRef {
  Record*& first;
  Record*& last;
  int32_t& count;
};

// Appends record after the last one.
template <typename Record>
void IptListAppend(IptListRef<Record> list, Record* record) {
  record->prev = list.last;
  record->next = nullptr;
  if (list.last)
    list.last->next = record;
  else
    list.first = record;
  list.last = record;
  ++list.count;
}

// Unlinks record from the list.
template <typename Record>
void IptListUnlink(IptListRef<Record> list, Record* record) {
  if (record->prev)
    record->prev->next = record->next;
  else
    list.first = record->next;
  if (record->next)
    record->next->prev = record->prev;
  else
    list.last = record->prev;
  --list.count;
}

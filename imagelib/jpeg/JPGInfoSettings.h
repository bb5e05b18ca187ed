// Entropy-coded segment nodes, the clearing of an image record, and the Huffman, quantisation and
// zero-position table builders that the decoder and the encoder share.
#pragma once

#include <cstdint>

#include "JPGCommon.h"

// Makes room for need more bytes behind used in a zero-padded growable buffer. With no buffer (or a
// capacity of 0) a new zeroed one of initial bytes is made; a buffer with more than need bytes free
// is returned as it is; otherwise it grows by need (the first used + 1 bytes kept). Null when
// memory runs out (the old buffer is then untouched). Every buffer has kJPGEcsTail zeroed bytes
// beyond its capacity.
uint8_t* jpgEcsReserve(uint8_t* pBuffer, uint32_t nUsed, uint32_t* pnCapacity, uint32_t nInitial,
                       uint32_t nNeed);
// A zeroed node with a zeroed buffer of nCapacity bytes (nLength = nCapacity); counts it.
JPGEcsNode* jpgEcsNodeCreate(int32_t* pnCount, uint32_t nCapacity, uint32_t nStep);
// Closes the current node at *pnSegmentLength bytes (its data moved into a buffer of just that size)
// and links a new node of nCapacity bytes behind it, which it returns. No current node: the first
// node. An empty segment is not closed: the current node is returned.
JPGEcsNode* jpgEcsNodeAppend(int32_t* pnCount, JPGEcsNode* pCurrent, uint32_t* pnSegmentLength,
                             uint32_t nCapacity, uint32_t nStep);
void jpgEcsListFree(JPGEcsNode* pHead);

// Frees the stream, the segment list and every table of the record and resets its counts, sizes
// and ids (the MCU to 8 x 8, table ids to 255).
void jpgClearImageInfo(JPGImageInfo* pInfo);

// Canonical codes, the leading-ones index and the 8-bit look-up of a table from its BITS and
// HUFFVAL. Returns 1, or -302 for a table that cannot be a prefix code (more than 255 symbols, a
// count that is not the sum of BITS, or more codes than a length holds).
int32_t jpgBuildHuffTb(JPGHuffTable* pTable);
int32_t jpgSortHuffTb(JPGHuffTable* pTable);
// The decoder's look-ups: largest code per length, 9-bit code look-up and (AC) code-with-value.
int32_t jpgBuildHuffLookahead(JPGHuffTable* pTable, int32_t nIsAC);
// Mode 0: entry b = the leading 1-bits of b (0-7), 255 for 0xFF. Other modes leave the table.
int32_t jpgBuildZeroPositionTable(int32_t nMode, uint8_t* pTable);
// lScaled[i] = (byQuant[i] x AAN[i] + 2^(shift - 1)) >> shift: the decoder passes 12, the encoder 11.
int32_t jpgBuildQuantTb(int32_t nMode, JPGQuantTable* pTable, int32_t nShift);

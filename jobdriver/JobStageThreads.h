// The job's stage threads between the I/O thread and the read path: the duplex de-interleave
// and the line-image processing of each packet.
#pragma once

// Splits the interleaved duplex stream of pIOPipe into front packets (pDeDuplexOutputPipe) and
// headerless rear bytes (pDeDuplexOutputPipeRear). The argument is the device item.
void* DeDuplexThread(void* item);
// Runs the job's line-image stages over every image packet: the duplex form when blDuplex is set.
void* ImageProcesingThread(void* item);
// The two loops of the image thread; each returns at the packet that ends the job.
void ImageProcessingThread_Simplex(void* item);
void ImageProcessingThread_Duplex(void* item);

#include "undistort/frame_pipeline.h"

#include <poll.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "undistort/frame_io.h"
#include "undistort/probe.h"
#include "undistort/undistortyuv_cuda/undistortyuv_cuda.h"

namespace {

// Frames in flight: read ahead of the remap, and remapped ahead of the encoder.
constexpr size_t kSourceSlots = 3;
constexpr size_t kOutputSlots = 2;

// Frames handed in order from one producer thread to one consumer thread through a fixed ring of slots.
// The producer fills the slot after the filled ones while the consumer works on the oldest filled one, so
// neither touches the other's slot. The producer ends the hand-over when it has no more frames (the
// consumer still takes the filled ones); the consumer ends it when it takes no more.
struct FrameRing {
  std::vector<YuvFrame> slots;
  size_t first = 0;   // oldest filled slot
  size_t filled = 0;  // filled slots from first on, the consumer's current one included
  bool producerDone = false;
  bool consumerDone = false;
  std::mutex mutex;
  std::condition_variable changed;
};

void allocateRing(FrameRing& ring, size_t slots, Vec2i size) {
  ring.slots.resize(slots);
  for (YuvFrame& f : ring.slots) allocateFrame(f, size.e[0], size.e[1]);
}

// Producer: the next slot to fill, once one is free; null when the consumer has ended.
YuvFrame* slotToFill(FrameRing& ring) {
  std::unique_lock<std::mutex> lock(ring.mutex);
  ring.changed.wait(lock, [&] { return ring.filled < ring.slots.size() || ring.consumerDone; });
  if (ring.consumerDone) return nullptr;
  return &ring.slots[(ring.first + ring.filled) % ring.slots.size()];
}

// Producer: hands the slot of slotToFill to the consumer.
void publish(FrameRing& ring) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  ++ring.filled;
  ring.changed.notify_all();
}

// Producer: no more frames will come.
void endProducing(FrameRing& ring) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  ring.producerDone = true;
  ring.changed.notify_all();
}

// Producer: waits until the consumer has taken and given back every filled slot; false when it has ended.
bool waitUntilTaken(FrameRing& ring) {
  std::unique_lock<std::mutex> lock(ring.mutex);
  ring.changed.wait(lock, [&] { return ring.filled == 0 || ring.consumerDone; });
  return !ring.consumerDone;
}

// Consumer: the oldest filled slot, once there is one; null when the producer has ended and none is left.
YuvFrame* slotToTake(FrameRing& ring) {
  std::unique_lock<std::mutex> lock(ring.mutex);
  ring.changed.wait(lock, [&] { return ring.filled > 0 || ring.producerDone; });
  if (ring.filled == 0) return nullptr;
  return &ring.slots[ring.first];
}

// Consumer: gives the slot of slotToTake back to the producer.
void release(FrameRing& ring) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  ring.first = (ring.first + 1) % ring.slots.size();
  --ring.filled;
  ring.changed.notify_all();
}

// Consumer: takes no more frames; the producer's next slotToFill returns null.
void endConsuming(FrameRing& ring) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  ring.consumerDone = true;
  ring.changed.notify_all();
}

bool consumerEnded(FrameRing& ring) {
  std::lock_guard<std::mutex> lock(ring.mutex);
  return ring.consumerDone;
}

// The reading stage: decoded frames into the ring until the input ends or the loop takes no more.
void readFrames(int fd, FrameRing& sources) {
  for (YuvFrame* f = slotToFill(sources); f && readFrame(fd, *f); f = slotToFill(sources)) publish(sources);
  endProducing(sources);
}

// The writing stage: remapped frames to the current encoder, in order, until the loop ends or a write
// fails; a failure ends the ring's consumer side, which the loop sees as the write error.
void writeFrames(FrameRing& outputs, const ChildProcess& encoder) {
  for (const YuvFrame* f = slotToTake(outputs); f; f = slotToTake(outputs)) {
    // Read after the hand-over: the loop switches encoders only while no frame is in flight.
    if (!writeFrame(encoder.fd, *f)) {
      endConsuming(outputs);
      return;
    }
    release(outputs);
  }
}

// The remapping stage, on the calling thread: skips, switches encoders at the splits and remaps. Sets
// writeFailed when it stopped because the writing stage had failed (the caller prints that message).
LoopEnd remapFrames(const TrebmixSettings& s, const std::string& rate, FrameRing& sources, FrameRing& outputs,
                    ChildProcess& encoder, OutputSet& outputFiles, size_t& current, Vec2i outputSize,
                    bool& writeFailed) {
  size_t nextSplit = 0;
  int64_t read = 0;
  int64_t written = 0;
  for (;; ++read) {
    const YuvFrame* source = slotToTake(sources);
    if (!source) return LoopEnd::EndOfInput;
    if (read < s.skip) {
      release(sources);
      continue;
    }
    if (nextSplit < s.splitFrames.size() && s.splitFrames[nextSplit] == written) {
      if (nextSplit >= s.splitOutputs.size()) return LoopEnd::FinalSplit;
      // The old encoder gets all of its frames before its input is closed.
      if (!waitUntilTaken(outputs)) {
        writeFailed = true;
        return LoopEnd::Failed;
      }
      if (!finishEncoder(encoder, outputFiles, current)) return LoopEnd::Failed;
      current = ++nextSplit;  // the split files follow the first output
      if (!startEncoder(rate, outputSize, outputFiles, current, encoder)) {
        std::printf("error: failed to open the output video stream\n");
        return LoopEnd::Failed;
      }
    }
    YuvFrame* output = slotToFill(outputs);
    if (!output) {
      writeFailed = true;
      return LoopEnd::Failed;
    }
    if (!undistortFrameGpu(source->y, source->u, source->v, output->y, output->u, output->v)) {
      std::printf("error: remapping frame %lld on the GPU failed\n", static_cast<long long>(read));
      return LoopEnd::Failed;
    }
    release(sources);
    publish(outputs);
    ++written;
  }
}

// Starts a thread running f(args...); false when the system refuses one.
template <class F, class... A>
bool startThread(std::thread& thread, F f, A&&... args) {
  try {
    thread = std::thread(f, std::forward<A>(args)...);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

bool endingSignalCame(OutputSet& outputs) {
  // The watch holds the mutex from taking a signal to the end of the process.
  std::lock_guard<std::mutex> lock(outputs.mutex);
  if (outputs.signalFd < 0) return false;
  pollfd waiting = {outputs.signalFd, POLLIN, 0};
  return poll(&waiting, 1, 0) == 1;
}

bool startEncoder(const std::string& rate, Vec2i size, OutputSet& outputs, size_t index, ChildProcess& encoder) {
  std::fflush(stdout);
  return startOutputEncoder(outputs, index, encoderArgs(rate, size.e[0], size.e[1], outputs.files[index].temporary.path),
                            encoder);
}

bool finishEncoder(ChildProcess& encoder, OutputSet& outputs, size_t index) {
  const int status = finishOutputEncoder(outputs, encoder);
  if (exitedCleanly(status)) return true;
  if (endingSignalCame(outputs)) return false;
  std::printf("error: the encoder of %s failed (%s)\n", outputs.files[index].path.c_str(),
              describeStatus(status).c_str());
  return false;
}

LoopEnd runFrameLoop(const TrebmixSettings& s, const std::string& rate, ChildProcess& decoder, ChildProcess& encoder,
                     OutputSet& outputFiles, size_t& current, Vec2i sourceSize, Vec2i outputSize) {
  FrameRing sources, outputs;
  allocateRing(sources, kSourceSlots, sourceSize);
  allocateRing(outputs, kOutputSlots, outputSize);
  std::thread reader, writer;
  if (!startThread(reader, readFrames, decoder.fd, std::ref(sources)) ||
      !startThread(writer, writeFrames, std::ref(outputs), std::cref(encoder))) {
    std::printf("error: failed to start the threads of the frame loop\n");
    endConsuming(sources);
    if (reader.joinable()) reader.join();
    return LoopEnd::Failed;
  }
  bool writeFailed = false;
  LoopEnd end = remapFrames(s, rate, sources, outputs, encoder, outputFiles, current, outputSize, writeFailed);
  // The writer finishes the frames in flight (the caller closes the encoder after this returns); the
  // reader stops after the frame it is reading, which the decoder still delivers or ends.
  endProducing(outputs);
  writer.join();
  endConsuming(sources);
  reader.join();
  if (end != LoopEnd::Failed && consumerEnded(outputs)) writeFailed = true;
  if (writeFailed) {
    if (!endingSignalCame(outputFiles))
      std::printf("error: failed to write to the output video stream %s\n", outputFiles.files[current].path.c_str());
    end = LoopEnd::Failed;
  }
  return end;
}

#pragma once
// The data stream of a vireo camera. The camera sends each frame as one Mono16 image of
// width x 2 height pixels (range rows, then intensity rows) into buffers of this module;
// its grab thread turns every complete frame into a two-part buffer (points, then intensity)
// inside the oldest consumer buffer waiting to be filled, and gives the frame buffer back to
// the grabber. The consumer's buffers never reach the grabber: the framework's queue logic
// sees them through the grab operations, which this module answers from two lists of its own.
//
// A complete frame that finds no consumer buffer waiting is dropped and counted as an
// underrun, unless it left the grabber in a burst: the frames held behind one awaiting
// resends all leave when that one is given up, more of them than a consumer has buffers
// queued, and the consumer gives its buffers back a moment later. Such frames keep their
// frame buffers until then (a few at most, see kHeldFrameLimit). While the consumer is still
// taking a burst, the frames that come in their turn wait too: behind the held ones, or
// alone, at most as many as the burst had frames. A consumer that took no frame during a
// whole frame time is slower than the camera: the held frames are dropped, and its next
// buffer gets the next frame, as if nothing had been held.
// A flush that discards the output queue discards the held frames and those the grabber has
// finished, too.
//
// Old frames. A complete frame is dropped (traced, not counted as lost) only when its first
// packet came before the AcquisitionStart this producer sent after an AcquisitionStop it sent
// and the camera acknowledged, each known by its register and bytes (see CarriedCommands); one
// held for a consumer buffer or in conversion when that start is sent goes too. Every other
// frame is delivered, in the order its first packet came: a late frame of the acquisition
// before whose packets all came after the start (a camera that holds its stream back), frames
// after a start with no stop before it, every frame a read-only monitor receives, and a frame
// the grabber delivers twice (see vedevov.h). The camera's clock, block ids and leaders decide
// nothing here, and nothing waits for a command.
//
// Locks: the module mutex guards the framework state as always. The lists, the held frames,
// the buffer in conversion and the ready event have a lock of their own, so the grab thread
// never takes the module mutex: a stop joins the thread while the caller keeps holding the
// module mutex, and a flush or revocation that needs the buffer in conversion waits for that
// one conversion. A third lock covers a frame from the grabber into the hold, so a flush
// finds every finished frame either in the grabber or in the hold.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "gev/CStreamGEV.h"
#include "gev/CarriedCommands.h"
#include "host/Processing.h"

namespace rg::host {

class CStreamVireoHost : public rg::gev::CStreamGEV {
public:
    // Frames leave the grabber in order: one waiting for a resend that was lost too holds the
    // frames behind it until its frame retention ends (200 ms by default; the packet time-out
    // of 40 ms only decides when a missing packet is asked for again), and at the full rate
    // of Gigabit Ethernet (97 frames/s at 640 x 480) these keep arriving meanwhile. Sixteen
    // buffers hold 165 ms of them (20 MB at 640 x 480): at full rate the retention outlasts
    // them, and the grabber drops the frames that find no buffer (counted as underruns).
    static constexpr uint32_t kInternalBufferCount = 16;
    // The frames of a burst wait here for consumer buffers. Half the internal buffers at
    // most: the other half stay with the grabber, so receiving goes on and frames behind a
    // resend still have room. Beyond that the oldest held frame is dropped and counted as an
    // underrun. One unrecoverable frame thus costs that frame alone while the frames behind
    // it fit into the held ones and the consumer's queued buffers: at 30 frames/s six frames
    // wait out the retention. At 60 frames/s twelve do, more than 8 held and 3 queued: a
    // consumer with 3 buffers loses one frame of the burst besides it (now and then two);
    // with 5 buffers it loses none. At the camera's full rate (96 frames/s at 640 x 480)
    // nineteen do, and no number of consumer buffers saves them all: 15 wait in the internal
    // buffers and the grabber drops the frames after them. Measured at that rate
    // (host_frame_age_bench --frame-rate 0, a consumer spending 5 ms a frame, on a busy
    // machine), the frame given up costs 9 more with 3 consumer buffers and 6-7 with 5 (the
    // oldest held frames, and those the grabber drops), and 5 more with 8 or 16 (those the
    // grabber drops). No more memory is spent on this.
    static constexpr uint32_t kHeldFrameLimit = kInternalBufferCount / 2;
    static constexpr uint32_t kRetrieveTimeoutMs = 100;

    // Test hook: lets a test hold a conversion and see a thread wait for it. Never set in
    // production; the hook must outlive every stream that may call it.
    class ConversionHook {
    public:
        virtual ~ConversionHook() = default;
        // On the grab thread, before a frame is converted into a consumer buffer.
        virtual void BeforeConversion() = 0;
        // On a consumer thread that is about to wait for the conversion to end.
        virtual void WaitingForConversion() = 0;
    };
    static void SetConversionHook(ConversionHook* hook);
    // Test hook: hears of every complete frame the judge drops as begun before a stop, and of
    // every frame put into the output queue with the number of starts carried by then (grab
    // thread), in all streams of the process. Never set in production; it must outlive every
    // stream that may call it.
    class JudgeHook {
    public:
        virtual ~JudgeHook() = default;
        virtual void Dropped(uint64_t blockId, uint64_t timestamp) = 0;
        virtual void Delivered(uint64_t blockId, uint64_t timestamp, uint32_t startsCarried) {
            (void)blockId, (void)timestamp, (void)startsCarried;
        }
    };
    static void SetJudgeHook(JudgeHook* hook);
    // What the remote device port carries to the camera; set before the stream opens.
    void SetCarriedCommands(std::shared_ptr<rg::gev::CarriedCommands> carried);

    CStreamVireoHost(rg::gentl::IEnumerationInfoPtr streamInfo, void* hParent,
                     const rg::gev::CDeviceInfoGEV& deviceInfo, uint32_t channelIndex,
                     Lx::ControlChannel* controlChannel, void* remotePort, uint32_t accessStatus);
    ~CStreamVireoHost() override;

    GC_ERROR Open() override;
    void Close() override;
    void CreatePortInfo() override;
    std::shared_ptr<rg::gentl::CQueueableStreamBuffer> CreateBuffer(uint64_t index) override;

    GC_ERROR StartAcquisitionHook() override;
    GC_ERROR StopAcquisitionHook() override;
    // The consumer buffer size of the camera's image size: read from the camera while no
    // acquisition runs, the running acquisition's otherwise.
    uint64_t GetPayloadSize() override;

    GC_ERROR PrepareGrab(uint32_t maxBuffers, uint64_t largestBufferSize) override;
    bool IsGrabPrepared() override;
    rg::ManualResetEventPtr GetGrabEvent() override;
    GC_ERROR RetrieveBuffer(rg::gev::CStreamBufferGEV** ppBuffer, uint32_t timeoutMs) override;
    GC_ERROR QueueBuffer(rg::gev::CStreamBufferGEV* pBuffer) override;
    GC_ERROR DetachBuffer(rg::gev::CStreamBufferGEV* pBuffer) override;
    GC_ERROR FlushGrabber() override;
    GC_ERROR FinishGrab() override;
    GC_ERROR ReleaseStreamGrabber() override;
    // A flush that discards what the output queue holds (ACQ_QUEUE_OUTPUT_DISCARD,
    // ACQ_QUEUE_ALL_TO_INPUT, ACQ_QUEUE_ALL_DISCARD) first drops the held frames, the
    // frames the grabber has finished and the complete ones it keeps behind one still
    // awaiting its packets, and waits for the frame in conversion: no frame finished before
    // the flush reaches the consumer after it. A frame not yet complete goes on, the one being
    // received as well as one awaiting resends: it is delivered when it completes, before
    // the frames after it, or given up when its frame retention ends. The dropped complete
    // frames count as underruns, as every frame that found no consumer buffer does.
    GC_ERROR FlushQueue(ACQ_QUEUE_TYPE iOperation) override;

    // Buffer infos are read under the list lock too: the grab thread publishes a delivery's
    // description under it, not under the module mutex.
    GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                           void* pBuffer, size_t* piSize) override;
    // Underruns, as the info and as the lost-frame register of the node map, are the grabber's
    // (a frame's leader found no receive buffer free while the stream ran; not while it was
    // stopped, its buffers taken back) and this module's (a complete frame dropped from the
    // hold for want of a consumer buffer). Both they and the failed buffers of the node map run
    // from the stream's opening across its acquisitions.
    GC_ERROR GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize) override;
    bool OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) override;
    GC_ERROR GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                size_t* piNumChunks) override;
    GC_ERROR GetNumBufferParts(BUFFER_HANDLE hBuffer, uint32_t* piNumParts) override;
    GC_ERROR GetBufferPartInfo(BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                               BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               size_t* piSize) override;

    // Bytes of one raw frame of the current image size (the internal buffer size).
    [[nodiscard]] uint64_t FrameSize() const;

private:
    // Prepares the grabber for internal buffers of the current image size, or of the kept
    // buffers where these are larger.
    GC_ERROR PrepareInternal();
    // Ends the grabber's preparation, keeping its underrun count (module mutex held).
    GC_ERROR FinishInternal();
    // The grabber's underruns since its preparation.
    uint64_t GrabberUnderruns();
    // The grabber's failed buffers since its preparation.
    uint64_t GrabberFailed();
    // The stream's underruns since its opening, given the grabber's count now (module mutex
    // held).
    uint64_t Underruns(uint64_t grabberCount);
    // A command carried through the remote device port (consumer's thread).
    void OnCarried(rg::gev::CarriedCommands::Event event);
    // Whether the frame's first packet came before the latest start that followed a stop (see
    // the header comment; judge lock held).
    bool BegunBeforeStart(const rg::gev::CStreamBufferGEV& frameBuffer) const;
    // Traces a frame the judge drops and tells the test hook.
    static void ReportDropped(const rg::gev::CStreamBufferGEV& frameBuffer);
    // Drops a frame that began before that start (grab thread). Answers whether it did.
    bool DropIfOld(const rg::gev::CStreamBufferGEV& frameBuffer);
    // Stops and joins the grab thread and takes the internal buffers back from the grabber,
    // keeping them for the next start (module mutex held).
    void StopGrabbing();
    // Takes the internal buffers back from the grabber; releasing them also frees them.
    void DetachInternalBuffers();
    void ReleaseInternalBuffers();
    void GrabLoop();
    void GrabPass();
    // Puts a complete frame behind the held ones, or drops it (see the header comment); drops
    // the oldest beyond kHeldFrameLimit. `inTurn`: the frame left the grabber alone, neither
    // right behind another nor with another right behind it.
    void Hold(rg::gev::CStreamBufferGEV& frameBuffer, bool inTurn);
    // Drops the held frames, the frames the grabber has finished and those it keeps behind
    // one awaiting its packets (take lock held).
    void DropFinishedFrames();
    // Converts held frames, oldest first, into pending consumer buffers while both wait, and
    // gives each frame buffer back to the grabber.
    void DeliverHeld();
    // Converts one complete frame into `target`, taken from the pending buffers.
    void Deliver(rg::gev::CStreamBufferGEV& frameBuffer, rg::gev::CStreamBufferGEV* target);
    void Requeue(rg::gev::CStreamBufferGEV& frameBuffer);
    // Waits until no conversion runs (list lock held by `lock`).
    void WaitForConversion(std::unique_lock<std::mutex>& lock);

    Processing m_processing;
    // From the first start until the stream closes (made anew only for larger frames).
    std::vector<std::unique_ptr<rg::gev::CStreamBufferGEV>> m_internalBuffers;
    // The size the grabber is prepared for; the internal buffers are at least this large.
    uint64_t m_internalBufferSize = 0;
    bool m_hostPrepared = false;
    bool m_running = false;

    std::thread m_grabThread;
    std::atomic<bool> m_run{false};
    // Set by a stop: the thread waits on it beside the grabber, so a stop never waits out a
    // retrieve time-out.
    const rg::ManualResetEventPtr m_stopEvent;
    // Taken at start; stable until the thread is joined.
    Lx::StreamGrabber* m_threadGrabber = nullptr;
    // The judge's record (judge lock, a leaf: taken last, also under the module mutex): the
    // starts the consumer carried; the starts that followed a stop, noted in the grabber (every
    // block notes their count at its first packet); whether the camera is stopped by the
    // producer.
    std::shared_ptr<rg::gev::CarriedCommands> m_carried;
    uint64_t m_listenId = 0;
    std::mutex m_judgeLock;
    uint32_t m_starts = 0;
    uint32_t m_startsAfterStop = 0;
    bool m_cameraStopped = false;
    // The grabber starts are noted in while the grab runs.
    Lx::StreamGrabber* m_judgeGrabber = nullptr;
    rg::ManualResetEventPtr m_threadGrabEvent;

    std::mutex m_listLock;
    std::condition_variable m_conversionEnded;
    std::deque<rg::gev::CStreamBufferGEV*> m_pending;
    std::deque<rg::gev::CStreamBufferGEV*> m_ready;
    // Internal buffers with a complete frame, oldest first, waiting for a consumer buffer;
    // the grabber gets each back once it is converted or dropped.
    std::deque<rg::gev::CStreamBufferGEV*> m_held;
    // Frames converted into consumer buffers, and their number when the last frame came in
    // its turn: whether the consumer took any during the frame time since.
    uint64_t m_conversions = 0;
    uint64_t m_conversionsAtLastInTurn = 0;
    // Frames of bursts not yet matched by a frame that came in its turn and waited alone for
    // a consumer buffer: how long a consumer taking a burst is not taken for a slow one.
    uint32_t m_burstCredit = 0;
    // Grab thread only: the last frame taken from the grabber had another right behind it.
    bool m_followed = false;
    // Held by the grab thread from taking a frame from the grabber until it is in the hold,
    // and by a flush while it drops the finished frames. Taken before the list lock.
    std::mutex m_takeLock;
    rg::gev::CStreamBufferGEV* m_inConversion = nullptr;
    const rg::ManualResetEventPtr m_readyEvent;
    // Set when a consumer buffer is queued while frames are held: the grab thread wakes for it.
    const rg::ManualResetEventPtr m_queuedEvent;
    // Frames dropped from the hold since the stream was opened.
    std::atomic<uint64_t> m_heldDropped{0};
    // The grabber's underruns of its preparations that have ended since the stream was opened
    // (its own count restarts at each).
    uint64_t m_underrunsBefore = 0;
    // The same of the grabber's failed buffers (frames delivered incomplete or lost whole).
    uint64_t m_failedBefore = 0;
    // Leaders the grabber found no buffer for while the stream was stopped (its buffers taken
    // back): frames of a stopped acquisition, not frames the consumer lacked a buffer for. The
    // grabber's count at the stop (while prepared and stopped), and the sum of those periods.
    uint64_t m_grabberUnderrunsAtStop = 0;
    bool m_stoppedPrepared = false;
    uint64_t m_underrunsWhileStopped = 0;
    // Ends a stopped period of the prepared grabber: its underruns since the stop are not the
    // consumer's (module mutex held).
    void EndStoppedPeriod();
};

}  // namespace rg::host

#include "host/CStreamVireoHost.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "gentl/info/CDefaultPortInfo.h"
#include "gentl/info/InfoWriters.h"
#include "gev/StreamRegistersGEV.h"
#include "platform/QuietThread.h"
#include "transport/base/LxStatus.h"
#include "transport/posix/ThreadPriority.h"
#include "host/RawFrame.h"
#include "gentl/core/Trace.h"

namespace rg::host {

using rg::gentl::CDefaultPortInfo;
using rg::gentl::kTraceEntryExit;
using rg::gentl::kTraceGrab;
using rg::gentl::kTraceStream;
using rg::gev::CStreamBufferGEV;
using rg::gev::CStreamGEV;

namespace {

std::atomic<CStreamVireoHost::ConversionHook*> g_conversionHook{nullptr};
std::atomic<CStreamVireoHost::JudgeHook*> g_judgeHook{nullptr};

// Raises the calling grab thread to the real-time priority just below the stream's receive
// thread, where the process may use real-time
// priorities. A frame the receive thread has put together is lost as surely as a dropped packet
// when this thread waits behind the machine's other work: the internal buffers fill up and the
// grabber has nowhere to put the next frame. The receive thread stays above it: it must never
// wait for a conversion. Best effort, as every priority raise: a refusal is traced once.
void RaiseGrabThread() {
    namespace Posix = LxImp::Posix;
    int lo = 0, hi = 0;
    Posix::GetAbsolutePriorityRange(&lo, &hi);
    if (hi <= lo) return;
    const LxWin32Error err = Posix::SetAbsoluteThreadPriority(
        Posix::CurrentThreadId(), Posix::ReceiveThreadPriority(lo, hi) - 1);
    if (err != 0) Posix::TracePriorityRefusedOnce("host grab thread", err);
}

}  // namespace

void CStreamVireoHost::SetJudgeHook(JudgeHook* hook) {
    g_judgeHook = hook;
}

void CStreamVireoHost::SetCarriedCommands(std::shared_ptr<rg::gev::CarriedCommands> carried) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_carried = std::move(carried);
}

void CStreamVireoHost::SetConversionHook(ConversionHook* hook) {
    g_conversionHook = hook;
}

CStreamVireoHost::CStreamVireoHost(rg::gentl::IEnumerationInfoPtr streamInfo, void* hParent,
                                   const rg::gev::CDeviceInfoGEV& deviceInfo, uint32_t channelIndex,
                                   Lx::ControlChannel* controlChannel, void* remotePort,
                                   uint32_t accessStatus)
    : CStreamGEV(std::move(streamInfo), hParent, deviceInfo, channelIndex, controlChannel,
                 remotePort, accessStatus),
      m_stopEvent(std::make_shared<rg::ManualResetEvent>(false)),
      m_readyEvent(std::make_shared<rg::ManualResetEvent>(false)),
      m_queuedEvent(std::make_shared<rg::ManualResetEvent>(false)) {}

CStreamVireoHost::~CStreamVireoHost() {
    CStreamVireoHost::Close();
}

// ---- life cycle ------------------------------------------------------------------------------

GC_ERROR CStreamVireoHost::Open() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const GC_ERROR rc = CStreamGEV::Open();
    if (rc != GC_ERR_SUCCESS) return rc;
    m_processing.Attach(ControlChannel());
    // The payload size is asked before any buffer is announced: it follows the camera's image
    // size from the start.
    m_processing.Init();
    // The stream's counts begin with its opening and run on across its acquisitions.
    m_underrunsBefore = 0;
    m_failedBefore = 0;
    m_underrunsWhileStopped = 0;
    m_stoppedPrepared = false;
    m_heldDropped = 0;
    {
        std::lock_guard<std::mutex> j(m_judgeLock);
        m_starts = m_startsAfterStop = 0;
        m_cameraStopped = false;
    }
    // A read-only monitor sees none of the controller's commands: it judges nothing.
    if (m_carried && !IsMonitor() && m_carried->KnowsAcquisitionCommands())
        m_listenId = m_carried->Listen([this](rg::gev::CarriedCommands::Event e) { OnCarried(e); });
    return GC_ERR_SUCCESS;
}

void CStreamVireoHost::Close() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_listenId != 0) {
        m_carried->Unlisten(m_listenId);
        m_listenId = 0;
    }
    StopGrabbing();
    CStreamGEV::Close();
    // The frame buffers, kept from one acquisition to the next, end with the opening.
    ReleaseInternalBuffers();
    // The control channel outlives the stream only as long as the device stays open; its loss
    // notice must not reach a closed stream.
    m_processing.Detach();
}

std::shared_ptr<rg::gentl::CQueueableStreamBuffer> CStreamVireoHost::CreateBuffer(uint64_t index) {
    // The consumer's buffers receive point clouds from the conversion, never datagrams from the
    // kernel: the frames are received into the internal buffers.
    auto buffer = std::make_shared<CStreamBufferGEV>(index, GetHandle());
    buffer->SetReceivedInto(false);
    return buffer;
}

void CStreamVireoHost::CreatePortInfo() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_portInfo = std::make_shared<CDefaultPortInfo>(CDefaultPortInfo::kBigEndian,
                                                    rg::gentl::kHostStreamPortId, "TLDataStream",
                                                    "StreamPort", rg::gentl::kHostIdentity);
}

uint64_t CStreamVireoHost::GetPayloadSize() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // While no acquisition runs the consumer may change the camera's image size at any moment
    // and asks this before it announces buffers: the camera says the size now (one read, at
    // each question; consumers ask once per announcement). A running acquisition's size is the
    // one it was started with, as are its frames.
    if (!m_running) return m_processing.CameraPayloadSize();
    return m_processing.PayloadSize();
}

uint64_t CStreamVireoHost::FrameSize() const {
    const CameraIntrinsics& i = m_processing.Intrinsics();
    return uint64_t{i.width} * i.height * 2 * Processing::kBytesPerIntensity;
}

// ---- acquisition -----------------------------------------------------------------------------

GC_ERROR CStreamVireoHost::PrepareGrab(uint32_t, uint64_t) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_hostPrepared) return GC_ERR_SUCCESS;
    // The image size decides the internal buffers: read it now.
    m_processing.Init();
    return PrepareInternal();
}

GC_ERROR CStreamVireoHost::PrepareInternal() {
    // Frame buffers kept from an earlier acquisition may be larger than the frames now: the
    // grabber takes them as they are.
    const uint64_t kept = m_internalBuffers.empty() ? 0 : m_internalBuffers.front()->GetSize();
    const uint64_t size = std::max(FrameSize(), kept);
    const GC_ERROR rc = CStreamGEV::PrepareGrab(kInternalBufferCount, size);
    if (rc != GC_ERR_SUCCESS) return rc;
    m_internalBufferSize = size;
    m_hostPrepared = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR CStreamVireoHost::FinishInternal() {
    // The grabber counts its underruns from its preparation: those of this one are kept, so
    // the stream's count runs on from its opening.
    EndStoppedPeriod();
    if (m_hostPrepared) {
        m_underrunsBefore += GrabberUnderruns();
        m_failedBefore += GrabberFailed();
    }
    m_hostPrepared = false;
    return CStreamGEV::FinishGrab();
}

uint64_t CStreamVireoHost::GrabberUnderruns() {
    uint64_t count = 0;
    size_t size = sizeof count;
    INFO_DATATYPE type = 0;
    if (CStreamGEV::GetInfo(STREAM_INFO_NUM_UNDERRUN, &type, &count, &size) != GC_ERR_SUCCESS)
        return 0;
    return count;
}

uint64_t CStreamVireoHost::GrabberFailed() {
    uint64_t count = 0;
    if (!CStreamGEV::OnRegisterRead(rg::gev::streamreg::kFailedBufferCount,
                                    reinterpret_cast<uint8_t*>(&count), sizeof count))
        return 0;
    return count;
}

uint64_t CStreamVireoHost::Underruns(uint64_t grabberCount) {
    // The grabber's count of a preparation that has ended is in m_underrunsBefore already.
    const uint64_t stopped =
        m_underrunsWhileStopped + (m_stoppedPrepared && grabberCount > m_grabberUnderrunsAtStop
                                       ? grabberCount - m_grabberUnderrunsAtStop
                                       : 0);
    const uint64_t all = m_underrunsBefore + (m_hostPrepared ? grabberCount : 0);
    return (all > stopped ? all - stopped : 0) + m_heldDropped.load();
}

void CStreamVireoHost::EndStoppedPeriod() {
    if (!m_stoppedPrepared) return;
    m_stoppedPrepared = false;
    const uint64_t now = GrabberUnderruns();
    if (now > m_grabberUnderrunsAtStop) m_underrunsWhileStopped += now - m_grabberUnderrunsAtStop;
}

bool CStreamVireoHost::IsGrabPrepared() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_hostPrepared;
}

rg::ManualResetEventPtr CStreamVireoHost::GetGrabEvent() {
    return m_readyEvent;
}

GC_ERROR CStreamVireoHost::StartAcquisitionHook() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Read again at every start: the camera's size may have changed since the preparation.
    m_processing.Init();
    if (!m_hostPrepared || m_running) return GC_ERR_SUCCESS;
    EndStoppedPeriod();
    if (FrameSize() > m_internalBufferSize) {
        // The camera's frames grew since the preparation: the grabber and the frame buffers
        // follow them. Smaller frames fit the buffers there are.
        RG_TRACE(kTraceStream, 4, "Image size changed: preparing for %llu-byte frames",
                 static_cast<unsigned long long>(FrameSize()));
        (void)FinishInternal();
        ReleaseInternalBuffers();
        const GC_ERROR rc = PrepareInternal();
        if (rc != GC_ERR_SUCCESS) return rc;
    }
    // The frame buffers stay from the first start until the stream closes: making them anew
    // at every start would meet fresh pages, whose first touch costs more than the frame
    // itself on many machines. Only buffers smaller than the frames are made anew.
    if (!m_internalBuffers.empty() && m_internalBuffers.front()->GetSize() < m_internalBufferSize)
        ReleaseInternalBuffers();
    for (uint32_t i = static_cast<uint32_t>(m_internalBuffers.size()); i < kInternalBufferCount;
         ++i) {
        auto buffer = std::make_unique<CStreamBufferGEV>(i, nullptr);
        const GC_ERROR rc = buffer->Init(m_internalBufferSize, nullptr, nullptr);
        if (rc != GC_ERR_SUCCESS) {
            ReleaseInternalBuffers();
            return rc;
        }
        m_internalBuffers.push_back(std::move(buffer));
    }
    m_threadGrabber = Grabber();
    if (m_listenId != 0) {
        // Every block notes the starts carried before its first packet.
        std::lock_guard<std::mutex> j(m_judgeLock);
        m_judgeGrabber = m_threadGrabber;
        (void)m_judgeGrabber->NoteStarts(m_starts, m_startsAfterStop);
    }
    for (auto& buffer : m_internalBuffers) {
        const GC_ERROR rc = CStreamGEV::QueueBuffer(buffer.get());
        if (rc != GC_ERR_SUCCESS) {
            ReleaseInternalBuffers();
            return rc;
        }
    }
    m_threadGrabEvent = CStreamGEV::GetGrabEvent();
    {
        std::lock_guard<std::mutex> lists(m_listLock);
        m_inConversion = nullptr;
        m_held.clear();
        m_conversions = m_conversionsAtLastInTurn = 0;
        m_burstCredit = 0;
        m_queuedEvent->Reset();
    }
    m_followed = false;
    // Set before the thread exists, so a stop at any moment after this ends it.
    m_run = true;
    m_stopEvent->Reset();
    m_grabThread = rg::StartQuietThread([this] { GrabLoop(); });
    m_running = true;
    return GC_ERR_SUCCESS;
}

void CStreamVireoHost::OnCarried(rg::gev::CarriedCommands::Event event) {
    using Event = rg::gev::CarriedCommands::Event;
    std::lock_guard<std::mutex> j(m_judgeLock);
    switch (event) {
        case Event::kStopped:
            m_cameraStopped = true;
            break;
        case Event::kStartSending:
            // Only a start after a stop begins an acquisition whose frames all began after it.
            // A camera the producer did not stop may be running: its frames in progress go on.
            ++m_starts;
            if (m_cameraStopped) ++m_startsAfterStop;
            m_cameraStopped = false;
            if (m_judgeGrabber != nullptr)
                (void)m_judgeGrabber->NoteStarts(m_starts, m_startsAfterStop);
            break;
    }
}

bool CStreamVireoHost::BegunBeforeStart(const CStreamBufferGEV& frameBuffer) const {
    return m_judgeGrabber != nullptr &&
           static_cast<int32_t>(frameBuffer.GrabResult().starts - m_startsAfterStop) < 0;
}

void CStreamVireoHost::ReportDropped(const CStreamBufferGEV& frameBuffer) {
    const auto& d = frameBuffer.Desc();
    if (JudgeHook* hook = g_judgeHook.load()) hook->Dropped(d.frameId, d.timestamp);
    RG_TRACE(kTraceGrab, 3,
             "grab loop: Skipped block %llu, timestamp %llu: its first packet came before the "
             "start",
             static_cast<unsigned long long>(d.frameId),
             static_cast<unsigned long long>(d.timestamp));
}

bool CStreamVireoHost::DropIfOld(const CStreamBufferGEV& frameBuffer) {
    {
        std::lock_guard<std::mutex> j(m_judgeLock);
        if (!BegunBeforeStart(frameBuffer)) return false;
    }
    ReportDropped(frameBuffer);
    return true;
}

GC_ERROR CStreamVireoHost::StopAcquisitionHook() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    StopGrabbing();
    return GC_ERR_SUCCESS;
}

void CStreamVireoHost::StopGrabbing() {
    if (!m_running) return;
    // The grab thread never takes the module mutex: it is joined with the mutex held, so no
    // other thread can start, stop or join it meanwhile.
    m_run = false;
    m_stopEvent->Set();
    if (m_grabThread.joinable()) m_grabThread.join();
    m_running = false;
    {
        std::lock_guard<std::mutex> j(m_judgeLock);
        m_judgeGrabber = nullptr;
    }
    m_threadGrabber = nullptr;
    m_threadGrabEvent.reset();
    {
        // Held frames end with the acquisition, as those still in the grabber do; their
        // buffers are detached below with the others.
        std::lock_guard<std::mutex> lists(m_listLock);
        m_held.clear();
    }
    DetachInternalBuffers();
    if (m_hostPrepared) {
        m_grabberUnderrunsAtStop = GrabberUnderruns();
        m_stoppedPrepared = true;
    }
}

void CStreamVireoHost::DetachInternalBuffers() {
    (void)CStreamGEV::FlushGrabber();
    for (;;) {
        CStreamBufferGEV* dropped = nullptr;
        if (CStreamGEV::RetrieveBuffer(&dropped, 0) != GC_ERR_SUCCESS) break;
    }
    for (auto& buffer : m_internalBuffers)
        (void)CStreamGEV::DetachBuffer(buffer.get());
}

void CStreamVireoHost::ReleaseInternalBuffers() {
    DetachInternalBuffers();
    m_internalBuffers.clear();
}

GC_ERROR CStreamVireoHost::FinishGrab() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    StopGrabbing();
    return FinishInternal();
}

GC_ERROR CStreamVireoHost::ReleaseStreamGrabber() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    StopGrabbing();
    const GC_ERROR rc = CStreamGEV::ReleaseStreamGrabber();
    std::lock_guard<std::mutex> lists(m_listLock);
    m_pending.clear();
    m_ready.clear();
    m_readyEvent->Reset();
    return rc;
}

GC_ERROR CStreamVireoHost::FlushQueue(ACQ_QUEUE_TYPE iOperation) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const bool discardsOutput = iOperation == ACQ_QUEUE_OUTPUT_DISCARD ||
                                iOperation == ACQ_QUEUE_ALL_TO_INPUT ||
                                iOperation == ACQ_QUEUE_ALL_DISCARD;
    if (discardsOutput && m_running) {
        std::lock_guard<std::mutex> take(m_takeLock);
        DropFinishedFrames();
        // The frame in conversion was finished before the flush as well: its buffer reaches
        // the output queue before the framework empties it.
        std::unique_lock<std::mutex> lists(m_listLock);
        WaitForConversion(lists);
    }
    return CStreamGEV::FlushQueue(iOperation);
}

void CStreamVireoHost::DropFinishedFrames() {
    std::vector<CStreamBufferGEV*> dropped;
    {
        std::lock_guard<std::mutex> lists(m_listLock);
        dropped.assign(m_held.begin(), m_held.end());
        m_held.clear();
        // The bursts are gone with their frames: the consumer starts afresh.
        m_burstCredit = 0;
    }
    uint64_t complete = dropped.size();
    // The frames sent whole but held in the grabber behind one still awaiting its packets were
    // finished before the flush too: they leave the grabber now. That one goes on and is
    // delivered in its turn, as is the frame being received.
    (void)m_threadGrabber->DeliverComplete();
    for (;;) {
        uintptr_t context = 0;
        Lx::GrabbedBufferInfo info{};
        const LxStatus status = m_threadGrabber->RetrieveBuffer(&context, &info);
        auto* frameBuffer = reinterpret_cast<CStreamBufferGEV*>(context);
        if (status == LX_I_NO_DATA || frameBuffer == nullptr) break;
        if (status == LX_OK) ++complete;
        dropped.push_back(frameBuffer);
    }
    m_heldDropped += complete;
    for (CStreamBufferGEV* frameBuffer : dropped)
        Requeue(*frameBuffer);
    if (complete != 0) {
        RG_TRACE(kTraceGrab, 4, "Flush: %llu finished frames dropped",
                 static_cast<unsigned long long>(complete));
    }
}

// ---- the consumer's buffers ------------------------------------------------------------------

void CStreamVireoHost::WaitForConversion(std::unique_lock<std::mutex>& lock) {
    if (m_inConversion == nullptr) return;
    if (ConversionHook* hook = g_conversionHook.load()) hook->WaitingForConversion();
    m_conversionEnded.wait(lock, [this] { return m_inConversion == nullptr; });
}

GC_ERROR CStreamVireoHost::RetrieveBuffer(CStreamBufferGEV** ppBuffer, uint32_t) {
    if (ppBuffer == nullptr) return GC_ERR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lists(m_listLock);
    if (m_ready.empty()) return GC_ERR_NO_DATA;
    *ppBuffer = m_ready.front();
    m_ready.pop_front();
    if (m_ready.empty()) m_readyEvent->Reset();
    return GC_ERR_SUCCESS;
}

GC_ERROR CStreamVireoHost::QueueBuffer(CStreamBufferGEV* pBuffer) {
    if (pBuffer == nullptr) return GC_ERR_INVALID_BUFFER;
    // A buffer filled before must not show that frame's infos while it waits.
    pBuffer->ResetInfo();
    std::lock_guard<std::mutex> lists(m_listLock);
    m_pending.push_back(pBuffer);
    if (!m_held.empty()) m_queuedEvent->Set();
    return GC_ERR_SUCCESS;
}

GC_ERROR CStreamVireoHost::DetachBuffer(CStreamBufferGEV* pBuffer) {
    std::unique_lock<std::mutex> lists(m_listLock);
    if (pBuffer != nullptr && pBuffer == m_inConversion) WaitForConversion(lists);
    if (auto it = std::find(m_pending.begin(), m_pending.end(), pBuffer); it != m_pending.end()) {
        m_pending.erase(it);
    } else if (auto r = std::find(m_ready.begin(), m_ready.end(), pBuffer); r != m_ready.end()) {
        m_ready.erase(r);
        if (m_ready.empty()) m_readyEvent->Reset();
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR CStreamVireoHost::FlushGrabber() {
    std::unique_lock<std::mutex> lists(m_listLock);
    // The buffer in conversion is waiting to be filled too: it comes back with its frame.
    WaitForConversion(lists);
    while (!m_pending.empty()) {
        m_ready.push_back(m_pending.front());
        m_pending.pop_front();
        m_readyEvent->Set();
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR CStreamVireoHost::GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (iInfoCmd != STREAM_INFO_NUM_UNDERRUN || !IsOpen())
        return CStreamGEV::GetInfo(iInfoCmd, piType, pBuffer, piSize);
    uint64_t grabber = 0;
    size_t size = sizeof grabber;
    INFO_DATATYPE type = 0;
    const GC_ERROR rc = CStreamGEV::GetInfo(iInfoCmd, &type, &grabber, &size);
    if (rc != GC_ERR_SUCCESS) return rc;
    return rg::gentl::WriteInfoUInt64(piType, pBuffer, piSize, Underruns(grabber),
                                      "STREAM_INFO_NUM_UNDERRUN");
}

bool CStreamVireoHost::OnRegisterRead(uint64_t address, uint8_t* pData, size_t size) {
    if (!CStreamGEV::OnRegisterRead(address, pData, size)) return false;
    if (address == rg::gev::streamreg::kFailedBufferCount) {
        // The grabber's count of this preparation, after those of the ones that have ended.
        std::lock_guard<std::recursive_mutex> g(m_lock);
        uint64_t count = 0;
        std::memcpy(&count, pData, sizeof count);
        count = m_failedBefore + (m_hostPrepared ? count : 0);
        std::memcpy(pData, &count, sizeof count);
    }
    if (address == rg::gev::streamreg::kBufferUnderrunCount) {
        // The grabber's count is in place, its size checked.
        std::lock_guard<std::recursive_mutex> g(m_lock);
        uint64_t count = 0;
        std::memcpy(&count, pData, sizeof count);
        count = Underruns(count);
        std::memcpy(pData, &count, sizeof count);
    }
    return true;
}

GC_ERROR CStreamVireoHost::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::lock_guard<std::mutex> lists(m_listLock);
    return CStreamGEV::GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR CStreamVireoHost::GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                              size_t* piNumChunks) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::lock_guard<std::mutex> lists(m_listLock);
    return CStreamGEV::GetBufferChunkData(hBuffer, pChunkData, piNumChunks);
}

GC_ERROR CStreamVireoHost::GetNumBufferParts(BUFFER_HANDLE hBuffer, uint32_t* piNumParts) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::lock_guard<std::mutex> lists(m_listLock);
    return CStreamGEV::GetNumBufferParts(hBuffer, piNumParts);
}

GC_ERROR CStreamVireoHost::GetBufferPartInfo(BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                             BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                             void* pBuffer, size_t* piSize) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::lock_guard<std::mutex> lists(m_listLock);
    return CStreamGEV::GetBufferPartInfo(hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize);
}

// ---- grab thread -----------------------------------------------------------------------------

void CStreamVireoHost::GrabLoop() {
    RG_TRACE(kTraceEntryExit, 4, "--> Entry to CStreamVireoHost::grabLoop: ");
    RaiseGrabThread();
    while (m_run) {
        try {
            GrabPass();
        } catch (const std::exception& e) {
            RG_TRACE(kTraceGrab, 2, "grab loop: Exception occured: %s", e.what());
        } catch (...) {
            RG_TRACE(kTraceGrab, 2, "grab loop: Exception occured");
        }
    }
    RG_TRACE(kTraceEntryExit, 5, "<-- Exit from CStreamVireoHost::grabLoop: ");
}

void CStreamVireoHost::GrabPass() {
    // The stop event comes first: it wins over a frame, and a new frame over a consumer buffer
    // for the held ones (the pass after the frame serves both).
    const int woken = rg::ManualResetEvent::WaitAny(
        {m_stopEvent.get(), m_threadGrabEvent.get(), m_queuedEvent.get()}, kRetrieveTimeoutMs);
    if (woken == rg::ManualResetEvent::kFailed) {
        RG_TRACE(kTraceGrab, 2, "grab loop: waiting for the grabber failed: %d", errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetrieveTimeoutMs));
    }
    if (woken == 2) {
        // Reset before the lists are looked at: a buffer queued after that sets it again.
        m_queuedEvent->Reset();
        DeliverHeld();
    }
    if (woken != 1) return;
    // A flush that takes the finished frames waits until this frame is in the hold.
    std::unique_lock<std::mutex> take(m_takeLock);
    uintptr_t context = 0;
    Lx::GrabbedBufferInfo info{};
    const LxStatus status = m_threadGrabber->RetrieveBuffer(&context, &info);
    if (status == LX_I_NO_DATA) return;
    auto* frameBuffer = reinterpret_cast<CStreamBufferGEV*>(context);
    // The frames held behind one awaiting resends leave the grabber together: each of them
    // finds the next one waiting, the last one came right behind the one before.
    const bool followed = m_threadGrabEvent->Wait(0);
    const bool inTurn = !m_followed && !followed;
    m_followed = followed;
    if (status != LX_OK || frameBuffer == nullptr) {
        RG_TRACE(kTraceGrab, 2, "grab loop: Failed to grab buffer: %d", static_cast<int>(status));
        if (frameBuffer != nullptr) {
            Requeue(*frameBuffer);
        } else if (followed) {
            // The grabber's event stays set while it fails: do not spin on it.
            take.unlock();
            (void)m_stopEvent->Wait(kRetrieveTimeoutMs);
        }
        return;
    }
    frameBuffer->SetGrabResult(info);
    if (frameBuffer->Desc().incomplete) {
        RG_TRACE(kTraceGrab, 2, "grab loop: Skipped incompletely grabbed buffer.");
        Requeue(*frameBuffer);
        return;
    }
    if (DropIfOld(*frameBuffer)) {
        Requeue(*frameBuffer);
        return;
    }
    Hold(*frameBuffer, inTurn);
    take.unlock();
    m_queuedEvent->Reset();
    DeliverHeld();
}

void CStreamVireoHost::Hold(CStreamBufferGEV& frameBuffer, bool inTurn) {
    std::vector<CStreamBufferGEV*> dropped;
    {
        std::lock_guard<std::mutex> lists(m_listLock);
        // A frame that came in its turn and finds no consumer buffer waits only while the
        // consumer is taking a burst: behind its frames, or for a buffer when the burst went
        // into the consumer's buffers and it is still taking them (as many frames as the
        // burst had). A consumer that took no frame during the last frame time and has no
        // buffer waiting is slower than the camera: the held frames, older than this one, go
        // with it, and its next buffer gets the next frame.
        if (!inTurn) m_burstCredit = std::min(m_burstCredit + 1, kInternalBufferCount);
        const bool stalled =
            inTurn && m_pending.empty() && m_conversions == m_conversionsAtLastInTurn;
        if (stalled) {
            dropped.assign(m_held.begin(), m_held.end());
            m_held.clear();
            m_burstCredit = 0;
        }
        const bool waitsForBuffer = inTurn && m_held.empty() && m_pending.empty();
        if (waitsForBuffer && (stalled || m_burstCredit == 0)) {
            dropped.push_back(&frameBuffer);
        } else {
            if (waitsForBuffer) --m_burstCredit;
            m_held.push_back(&frameBuffer);
        }
        if (inTurn) m_conversionsAtLastInTurn = m_conversions;
        if (m_held.size() > kHeldFrameLimit) {
            dropped.push_back(m_held.front());
            m_held.pop_front();
        }
        m_heldDropped += dropped.size();
    }
    if (dropped.empty()) return;
    RG_TRACE(kTraceGrab, 2, "grab loop: Buffer grabbed but no user input buffer available");
    for (CStreamBufferGEV* frame : dropped)
        Requeue(*frame);
}

void CStreamVireoHost::DeliverHeld() {
    while (m_run) {
        CStreamBufferGEV* frameBuffer = nullptr;
        CStreamBufferGEV* target = nullptr;
        {
            std::lock_guard<std::mutex> lists(m_listLock);
            if (m_held.empty() || m_pending.empty()) return;
            frameBuffer = m_held.front();
            m_held.pop_front();
            ++m_conversions;
            target = m_pending.front();
            m_pending.pop_front();
            m_inConversion = target;
        }
        Deliver(*frameBuffer, target);
        Requeue(*frameBuffer);
    }
}

void CStreamVireoHost::Deliver(CStreamBufferGEV& frameBuffer, CStreamBufferGEV* target) {
    const auto& d = frameBuffer.Desc();
    RawFrame frame;
    const uint64_t filled =
        std::min<uint64_t>(frameBuffer.GrabResult().payloadBytes, frameBuffer.GetSize());
    frame.data = {static_cast<const uint8_t*>(frameBuffer.GetBase()), filled};
    frame.width = d.width;
    frame.height = d.height;
    frame.pixelFormat = d.pixelFormat;
    frame.incomplete = d.incomplete;
    frame.timestamp = d.timestamp;
    frame.frameId = d.frameId;

    // The conversion writes the pixels straight into the consumer's memory, its description
    // into a stand-in that is published under the list lock: a consumer reading the infos of
    // a queued buffer never meets a half-written description.
    rg::gentl::CDefaultStreamBuffer result(0, nullptr);
    (void)result.Init(target->GetSize(), target->GetBase(), nullptr);
    GC_ERROR rc = GC_ERR_ERROR;
    try {
        if (ConversionHook* hook = g_conversionHook.load()) hook->BeforeConversion();
        rc = m_processing.Process(frame, result);
    } catch (const std::exception& e) {
        RG_TRACE(kTraceGrab, 2, "grab loop: Exception occured: %s", e.what());
    } catch (...) {
        RG_TRACE(kTraceGrab, 2, "grab loop: Exception occured");
    }
    std::lock_guard<std::mutex> lists(m_listLock);
    m_inConversion = nullptr;
    bool old = false;
    uint32_t starts = 0;
    {
        // A frame held for a consumer buffer, or in conversion, when a start that followed a
        // stop was sent is of the acquisition before: it does not reach the consumer after it.
        std::lock_guard<std::mutex> j(m_judgeLock);
        old = BegunBeforeStart(frameBuffer);
        starts = m_starts;
    }
    if (old) {
        ReportDropped(frameBuffer);
        rc = GC_ERR_ABORT;
    } else if (rc == GC_ERR_SUCCESS) {
        target->Desc() = result.Desc();
    } else if (rc == GC_ERR_BUFFER_TOO_SMALL) {
        // Delivered empty with the reason: a buffer too small for every frame must not stop
        // the stream, and the consumer must see why nothing is in it.
        auto& out = target->Desc();
        out.incomplete = true;
        out.newData = false;
        out.sizeFilled = 0;
        out.dataSize = 0;
        out.frameId = frame.frameId;
        out.timestamp = frame.timestamp;
        target->SetError(static_cast<uint32_t>(GC_ERR_BUFFER_TOO_SMALL),
                         "Insufficient output buffer size.");
    }
    if (rc == GC_ERR_SUCCESS || rc == GC_ERR_BUFFER_TOO_SMALL) {
        if (JudgeHook* hook = g_judgeHook.load())
            hook->Delivered(frame.frameId, frame.timestamp, starts);
        m_ready.push_back(target);
        m_readyEvent->Set();
    } else {
        // The frame was refused, not the buffer: it waits for the next frame, first in line.
        m_pending.push_front(target);
    }
    m_conversionEnded.notify_all();
}

void CStreamVireoHost::Requeue(CStreamBufferGEV& frameBuffer) {
    frameBuffer.ResetInfo();
    Lx::StreamGrabber::AttachedBuffer* attached = frameBuffer.Attached();
    const LxStatus s = attached != nullptr ? attached->Queue() : LX_E_NOT_AVAILABLE;
    if (LxFailed(s)) {
        RG_TRACE(kTraceGrab, 2, "grab loop: Queue buffer failed: %d", static_cast<int>(s));
    }
}

}  // namespace rg::host

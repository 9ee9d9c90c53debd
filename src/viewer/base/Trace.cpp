/*
 * Looks up a GenICam log category by name for each member when the trace object is built, and
 * hands out the one instance through an accessor, so that callers log through stored pointers
 * without repeating the lookup.
 */
#include "base/Trace.h"

Trace::Trace()
    : misc(GenICam::CLog::GetLogger("LumenViewer.Misc")),
      decoupler(GenICam::CLog::GetLogger("LumenViewer.Decoupler")),
      decouplerBuffers(GenICam::CLog::GetLogger("LumenViewer.Decoupler.buffers")),
      camera(GenICam::CLog::GetLogger("LumenViewer.Camera")),
      cameraBuffers(GenICam::CLog::GetLogger("LumenViewer.Camera.buffers")),
      selaCamera(GenICam::CLog::GetLogger("LumenViewer.SelaCamera")),
      imageWindow(GenICam::CLog::GetLogger("LumenViewer.ImageWindow")),
      imageWindowBuffers(GenICam::CLog::GetLogger("LumenViewer.ImageWindow.buffers")),
      imageWindowRenderWidget(GenICam::CLog::GetLogger("LumenViewer.ImageWindow.RenderWidget")),
      streamBuffer(GenICam::CLog::GetLogger("LumenViewer.StreamBuffer")),
      recordingControllerBuffer(GenICam::CLog::GetLogger("LumenViewer.RecordingController.buffer")),
      bufferedImageSink(GenICam::CLog::GetLogger("LumenViewer.BufferedImageSink")),
      sequence(GenICam::CLog::GetLogger("LumenViewer.Sequence")),
      sequenceRemoveCamera(GenICam::CLog::GetLogger("LumenViewer.Sequence.RemoveCamera")) {}

Trace& GetLazyTraceStructInstance_() {
    // C++ runs this initialisation once even when several threads make the first call together, so
    // the accessor needs no lock of its own.
    static Trace* const trace = new Trace;
    return *trace;
}

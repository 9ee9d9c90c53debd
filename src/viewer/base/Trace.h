#pragma once
// The viewer's trace loggers: GenICam log categories that the widget libraries write debug
// lines to ("IntEditor::setEditorData(%s)" on misc, for example). Silent unless the GenICam
// log threshold enables them.
#include "GenICam/CLog.h"

struct Trace {
    Trace();

    GenICam::CLogCategory* misc;
    GenICam::CLogCategory* decoupler;
    GenICam::CLogCategory* decouplerBuffers;
    GenICam::CLogCategory* camera;
    GenICam::CLogCategory* cameraBuffers;
    GenICam::CLogCategory* selaCamera;
    GenICam::CLogCategory* imageWindow;
    GenICam::CLogCategory* imageWindowBuffers;
    GenICam::CLogCategory* imageWindowRenderWidget;
    GenICam::CLogCategory* streamBuffer;
    GenICam::CLogCategory* recordingControllerBuffer;
    GenICam::CLogCategory* bufferedImageSink;
    GenICam::CLogCategory* sequence;
    GenICam::CLogCategory* sequenceRemoveCamera;
};

// The one Trace, built on first call and never destroyed (libraries may trace during exit).
// The viewer program exports it by its C++ name (lumen_export_trace_instance in CMake).
__attribute__((visibility("default"))) Trace& GetLazyTraceStructInstance_();

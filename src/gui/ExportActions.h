#pragma once

#include <QString>

#include "AppSettings.h"
#include "BrevantaDoc.h"
#include "OfflineRender.h"

class QWidget;

namespace brevanta::gui {

// The most passes an export asks for.
constexpr int kMaxExportPasses = 99;

// Where an export is first proposed: beside the pattern's file, with its name and this suffix;
// "Untitled" when the pattern has no file yet.
QString ProposedExportPath(const CBrevantaDoc& doc, const QString& suffix);

// File > Export Audio...: asks for a WAV file and a number of passes, then renders the pattern
// through the built-in synth with the soundfont of the sound output settings. True when a file
// was written. The document is only read.
bool ExportAudio(QWidget* parent, const CBrevantaDoc& doc, const AppSettings& settings);

// File > Export MIDI...: asks for a MIDI file and a number of passes, then writes the notes.
bool ExportMidi(QWidget* parent, const CBrevantaDoc& doc);

// Renders a copy of doc into path on a worker thread while a progress dialog shows how far it
// is; its Cancel stops the render and nothing is written. A failure or a warning shows in a
// message box. True when the file was written.
bool RenderAudioFile(QWidget* parent, const CBrevantaDoc& doc, sound::RenderOptions options,
                     const QString& path);

}  // namespace brevanta::gui

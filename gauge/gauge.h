// The gauge's records and routines, as the translation units of the module
// refer to one another.
#pragma once
#include "gauge_records.h"

// GasProducerGauge is defined in header.cpp and the needle records in needles.cpp. Declaring them
// all here lets each constinit initialiser take the address of a record defined in another file.
extern GaugeHeader GasProducerGauge;
extern ElementList GaugeElements[];
extern StaticElement Background;
extern MouseRegion MouseRegions[];
extern HostVariable PreparedVariable154;
extern HostVariable PreparedVariable136;
extern ElementList BackgroundChildren[];
extern ElementList SubDialChildren[];
extern NeedleElement SubDialNeedle;
extern NeedleElement MainNeedle;
extern ScalePoint MainScale[];
extern ScalePoint SubDialScale[];
extern FailureEntry NeedleFailures[];

extern "C" {
// These are the seven lifecycle routines that GasProducerGauge's header stores, defined in
// lifecycle.cpp. Each is stdcall so that its type matches GaugeRoutine or GaugeRoutineWithValue.
void __stdcall GaugeQuery();
void __stdcall GaugeInstall(std::uint32_t value);
void __stdcall GaugeInitialize();
void __stdcall GaugeUpdate();
void __stdcall GaugeGenerate(std::uint32_t value);
void __stdcall GaugeDraw();
void __stdcall GaugeKill();
// Both have the ValueRoutine signature, because NeedleElement::value holds them. MainNeedle uses
// the first and SubDialNeedle the second.
long double __stdcall MainNeedleReading(const HostVariable* source);
long double __stdcall SubDialReading(const HostVariable* source);
}

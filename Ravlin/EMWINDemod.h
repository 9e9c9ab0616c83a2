#pragma once
// CEMWINDemod: the interface of the demodulator library libravlin.so for host
// programs. This header, with the record headers it includes, is all a host
// needs; link against libravlin.so.
//
// A host creates one object, loads or builds a configuration, hands it over
// with Configure, calls Start, polls GetStatus (the service host does so every
// 3 s) and finally calls Stop and destroys the object:
//
//     CEMWINDemod demod;
//     _EMWINDemodConfig config;
//     demod.LoadConfigFromRegistry(&config);   // false: some values defaulted
//     demod.Configure(&config);
//     demod.Start();
//     _EMWINDemodStatus status;
//     demod.GetStatus(&status);                 // repeatedly
//     demod.Stop();                             // waits for the threads
//
// Start creates the demodulator of the configured Format (0 FSK, 1 OQPSK; any
// other value starts nothing) on a thread of its own; that thread connects to
// the data source service named by the configuration and reconnects by itself
// whenever the connection fails, so neither Start nor GetStatus ever reports a
// missing data source: the status shows the connection state instead
// (DataSourceState). Start, Stop, ReInit, Configure, GetStatus and
// GetDebugStatus always return 0.
//
// Threads: all members must be called from one thread at a time (the object
// has no lock of its own); the demodulator threads exchange configuration and
// status with it only as whole records under their own lock. Stop blocks the
// caller until each demodulator thread has ended (one still running after
// 8 s is reported in the log and waited for further).
//
// The log: the library's one log object tarvel_log is shared by every object
// of the process. EnableLogging(true) writes it to "EMWIN.log" in the current
// directory at threshold 10; false turns it off. Destroying any CEMWINDemod
// closes that file for good, for every object of the process: a later
// EnableLogging(true) writes nothing more to "EMWIN.log" (the one host of the
// system destroys its object only at the end of its run).
//
// Sizes are native: the object holds two pointers, so hosts must use
// sizeof(CEMWINDemod), never a fixed byte count; the configuration and status
// records have fixed layouts (see their headers).
#include "Include/EMWINDemodConfig.h"
#include "Include/EMWINDemodStatus.h"
#include "Include/emwin_export.h"
#include "Ravlin/WaveformDebugStatus.h"

class CEMWINIDemodulator; // the FSK demodulator thread (inside the library)
class CEMWINNDemodulator; // the OQPSK demodulator thread (inside the library)
class CLogFacility;

class EMWIN_EXPORT CEMWINDemod
{
public:
    // No demodulator, the owner flag set, version "1.1.002", and the
    // library's default configuration (every group's defaults: Format 1, data
    // source "127.0.0.1" port 5021) until Configure replaces it.
    CEMWINDemod();
    // With the owner flag set, Stop; then the library's log file is closed
    // for good (see above).
    ~CEMWINDemod();

    // Objects are not copied, since a copy would share the demodulators.
    CEMWINDemod(const CEMWINDemod&) = delete;
    // Copies the configuration, the version and the demodulator pointers, so
    // both objects then share the demodulators; the copy does not own them:
    // its destructor leaves them running and only the owner (or an explicit
    // Stop on one of the two) ends them. A target that owns demodulators it
    // would lose by the copy stops them first; one that already shares
    // exactly the source's demodulators keeps its owner flag.
    CEMWINDemod& operator=(const CEMWINDemod& other);

    // Loads the whole configuration from the registry store (version key
    // "SOFTWARE\Tarvel Systems\EMWIN\1.1.002") into *config (nothing is copied
    // for a null pointer). True only when every value was read; the record is
    // filled either way, missing values with their defaults. Does not touch
    // the object.
    bool LoadConfigFromRegistry(_EMWINDemodConfig* config);
    // Saves *config to the registry store, creating missing keys. True only
    // when every value was written; false for a null pointer. Does not touch
    // the object.
    bool SaveConfigToRegistry(const _EMWINDemodConfig* config);
    // Rewrites "Format" in the registry's "\Bit Processor" key of this
    // object's version. False, writing nothing, when that group cannot be
    // read whole (the key is missing, or a value is); no key is created.
    // Touches neither the object's configuration nor a running demodulator.
    bool SelectDemodFormat(EMWINFormat format);

    // Creates and starts the demodulator of the configured Format unless one
    // of that format exists already. After Configure changed the Format, a
    // second Start creates the other demodulator beside the first; Stop ends
    // both. A demodulator that cannot be created leaves nothing behind.
    int Start();
    // Stops and deletes the FSK demodulator, then the OQPSK one, each on its
    // own: a failure with one does not keep the other running.
    int Stop();
    // Stop, then Start.
    int ReInit();

    // true: the library's log goes to "EMWIN.log" at threshold 10; false: off.
    void EnableLogging(bool enable);

    // The status published by the demodulator of the configured Format, or,
    // when there is none, the default status (all 0 but Fsk.Lobe = 1).
    // Nothing for a null pointer.
    int GetStatus(_EMWINDemodStatus* status);
    // Copies the demodulator's last waveform capture into the caller's
    // buffers (see _WaveformDebugStatus); without a demodulator of Format 0
    // or 1 SampleCount becomes 0; for any other Format an empty capture is
    // copied out (SampleCount and TestPoint 0). Nothing for a null pointer.
    int GetDebugStatus(_WaveformDebugStatus* status);
    // Takes a copy of *config as the object's configuration and hands it to
    // each existing demodulator (FSK first), which applies it before its next
    // buffer. Nothing for a null pointer.
    int Configure(const _EMWINDemodConfig* config);

    // Sets the owner flag: with it cleared the destructor leaves running
    // demodulators alone.
    void ThreadOwner(bool owner);
    // Resets the counters and status of each existing demodulator.
    void ClearStatus();
    // "1.1.002".
    const char* Version();

private:
    bool m_bThreadOwner;
    _EMWINDemodConfig m_config;
    CEMWINIDemodulator* m_pIDemodulator;
    CEMWINNDemodulator* m_pNDemodulator;
    char m_szVersion[32];
};

// The object is its members and nothing more (no virtual operations): 1288
// bytes with 8-byte pointers.
static_assert(sizeof(CEMWINDemod) == 8 + sizeof(_EMWINDemodConfig) + 2 * sizeof(void*) + 32);

// The library's log object. Hosts cannot call it (its class is internal);
// it is exported so that the library and its host agree on one instance.
extern EMWIN_EXPORT CLogFacility tarvel_log;

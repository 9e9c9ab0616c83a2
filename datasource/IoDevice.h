#pragma once
// The capture-device interface the service loop talks to. Operations give 1
// for success and -1 for refusal; a Read result of 0 asks the owner to
// restart the device.
#include "datasource/DaqConfig.h"

#include <cstdint>
#include <string>

class CIoDevice
{
public:
    CIoDevice() = default;
    virtual ~CIoDevice() = default;
    CIoDevice(const CIoDevice&) = delete;
    CIoDevice& operator=(const CIoDevice&) = delete;

    // The device keeps the pointer and reads the record again on Open and
    // Restart; the caller keeps the record alive.
    virtual int Configure(DaqConfig* config) = 0;
    virtual DaqConfig* GetConfig() = 0;
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int Restart() = 0;
    // destination must hold BufferSize bytes of the configuration.
    virtual int Read(void* destination, uint32_t* byteCount) = 0;
    virtual int Write(const void* data, uint32_t byteCount) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int CheckNextBuffer() = 0;
    virtual bool IsCurrentBufferDone() { return false; }
    // The name is the callee's to release.
    virtual uint16_t FindDeviceByName(std::string name)
    {
        (void)name;
        return 0;
    }
    virtual bool IsStarted() { return m_started; }

protected:
    bool m_started = false;
    bool m_open = false;
};

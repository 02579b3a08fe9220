// The controller's PCI card as a character device: plain reads and writes carry the command
// text and its replies; three control codes deliver a data record, an interrupt status byte
// and a reset. The default device opens a path under a folder set by MOVRA_PCI_DIR
// (default "/dev"); tests hand in a simulated card instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class PciDevice {
public:
    // Control codes of the driver (device type 0x22, functions 0x800 to 0x802).
    static constexpr uint32_t ReadRecord = 0x222000; // in: 32-bit timeout (ms); out: one record
    static constexpr uint32_t Reset = 0x222004;      // no input, no output
    static constexpr uint32_t ReadStatus = 0x222008; // in: 32-bit timeout (ms); out: one status byte

    virtual ~PciDevice() = default;

    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Bytes read (0 when none is waiting), or -1 on failure; never blocks.
    virtual long read(char* data, size_t max) = 0;
    // Bytes written, or -1 on failure.
    virtual long write(const char* data, size_t size) = 0;
    // Waits up to ms for readable command bytes.
    virtual bool waitForReadyRead(int ms) = 0;
    // One driver control; true when it delivered (a record or status byte within its timeout).
    virtual bool control(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize) = 0;
    // True once the device has gone (the card removed, its driver unloaded): nothing read or
    // written can succeed any more.
    virtual bool gone() const { return false; }
};

// Argument block of the ioctl that carries one control to the character device.
struct PciControlBlock {
    const void* in;
    uint32_t inSize;
    void* out;
    uint32_t outSize;
};

// The real card through its character device.
class CharPciDevice : public PciDevice {
public:
    explicit CharPciDevice(std::string path);
    ~CharPciDevice() override;

    static std::string pathFor(const std::string& deviceName);

    bool open() override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    long read(char* data, size_t max) override;
    long write(const char* data, size_t size) override;
    bool waitForReadyRead(int ms) override;
    bool control(uint32_t code, const void* in, size_t inSize, void* out, size_t outSize) override;
    bool gone() const override { return m_gone; }

private:
    // Notes a failure that means the device itself is gone.
    void noteError(int error);

    std::string m_path;
    int m_fd = -1;
    bool m_gone = false;
};

#pragma once
// An SPI NOR flash as a byte-level state machine driven by chip select: the first byte of a
// frame is the opcode, an address may follow, then data streams; deselect ends the frame and
// carries out writes and erases.

#include "sim/BenchSpec.h"
#include "sim/BenchTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel::sim {

// Aligned: controllers worked on side by side never share a cache line.
class alignas(64) SpiFlashModel {
  public:
    explicit SpiFlashModel(const FlashSpec& spec);

    void Select(std::uint64_t nowNs);
    void Deselect(std::uint64_t nowNs);
    // One byte each way while selected; all ones when nothing drives the line.
    std::uint8_t Exchange(std::uint8_t mosi, std::uint64_t nowNs);

    std::uint8_t Status(std::uint64_t nowNs) const;
    bool Selected() const { return selected_; }

    std::vector<std::uint8_t>& Memory() { return memory_; }
    const std::vector<std::uint8_t>& Memory() const { return memory_; }
    // Changed since power-up or the last persist.
    bool Dirty() const { return dirty_; }
    void SetDirty(bool dirty) { dirty_ = dirty; }

    // Off by default: a run sends millions of commands and nothing but tests reads them.
    void SetCommandLog(bool on) { logOn_ = on; }
    const std::vector<FlashCommand>& Commands() const { return commands_; }
    const std::vector<std::string>& Refused() const { return refused_; }
    void ClearLogs();

    // The first three bytes of a JEDEC read and of a signature read.
    std::array<std::uint8_t, 3> JedecAnswer() const;
    std::array<std::uint8_t, 3> SignatureAnswer() const;

  private:
    enum class Op {
        Unknown,
        JedecId,
        Signature,
        ReadStatus,
        ReadStatus2,
        WriteEnable,
        WriteDisable,
        EnableWriteStatus,
        WriteStatus,
        Read,
        FastRead,
        PageProgram,
        SectorErase,
        ChipErase,
    };

    Op Decode(std::uint8_t opcode) const;
    std::uint8_t JedecByte(std::uint64_t k) const;
    std::uint8_t SignatureByte(std::uint64_t k) const;
    void Settle(std::uint64_t nowNs);
    void StartBusy(std::uint64_t durationNs, std::uint64_t nowNs);
    bool Protected() const { return (status_ & protectBits_) != 0; }
    void Refuse(FlashCommand& command, const char* reason);
    // Refuses the command unless the write latch is set and no block is protected.
    bool WriteAllowed(FlashCommand& command);
    // Counts down an injected failure; true when this command is the one to fail.
    static bool TakeInjectedFailure(std::uint32_t& remaining);
    void EraseCommand(std::uint32_t from, std::uint32_t length, std::uint64_t busyNs,
                      std::uint64_t nowNs);
    void Log(const FlashCommand& command);
    void Execute(FlashCommand& command, bool ewsrJustBefore, std::uint64_t nowNs);
    void ProgramPage();
    void Erase(std::uint32_t from, std::uint32_t length);

    // Chip
    ChipOpcodes ops_{};
    std::uint32_t size_ = 0;
    ProgramMode program_ = ProgramMode::Page;
    std::uint32_t pageSize_ = 0;
    bool needsEwsr_ = false;
    bool twoStatusBytes_ = false;
    std::uint8_t protectBits_ = 0;
    std::array<std::uint8_t, 3> jedec_{};
    std::array<std::uint8_t, 3> signature_{};
    bool alternatingSignature_ = false;
    std::uint64_t pageProgramNs_ = 0, sectorEraseNs_ = 0, chipEraseNs_ = 0, statusWriteNs_ = 0;
    FlashFaultSpec faults_;

    // Cells and registers
    std::vector<std::uint8_t> memory_;
    std::uint8_t status_ = 0; // bits 2-7; busy and latch are kept apart
    std::uint8_t status2_ = 0;
    bool latch_ = false;
    bool ewsrArmed_ = false;
    std::uint64_t busyUntilNs_ = 0;
    bool latchClearsWhenDone_ = false;
    std::uint32_t erasesToFail_ = 0, programsToFail_ = 0;
    bool dirty_ = false;

    // The frame in progress
    bool selected_ = false;
    std::uint64_t frameBytes_ = 0;
    std::uint8_t opcode_ = 0;
    Op op_ = Op::Unknown;
    bool busyFrame_ = false;
    std::uint32_t address_ = 0;
    std::uint32_t cursor_ = 0; // read position, or position inside the page
    std::uint32_t pageBase_ = 0;
    std::uint32_t pageStart_ = 0;
    std::uint64_t programBytes_ = 0;
    std::array<std::uint8_t, 2> statusBytes_{};
    std::vector<std::uint8_t> pageBuffer_;

    bool logOn_ = false;
    std::vector<FlashCommand> commands_;
    std::vector<std::string> refused_;
};

} // namespace nimbrel::sim

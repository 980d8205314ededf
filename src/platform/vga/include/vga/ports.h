// Port I/O and the BIOS video service of the VGA adapter the demo programs.
//
// These stand where the DOS program used inp/outp/outpw and a real-mode
// interrupt 0x10 call through the extender. The adapter behind them is the
// VGA model (vga_model.h): writes change its registers, reads of Input
// Status 1 give the retrace and blanking bits from the beam position at the
// machine clock's present time.
#pragma once

#include <cstdint>

namespace platform {

// Byte write of the low 8 bits of `value` to `port`.
void outp(uint16_t port, uint8_t value);
// Byte read; 0xFF from ports the adapter does not decode.
uint8_t inp(uint16_t port);
// 16-bit write: low byte to `port`, high byte to `port + 1`.
void outpw(uint16_t port, uint16_t value);

// Interrupt 0x10, function 0x00 (AH = 0): set video mode AL.
void biosSetVideoMode(uint8_t mode);

// The 64000 bytes of mode 0x13 video memory (physical 0xA0000 on the target),
// written by the program as ordinary memory. Aligned for 32-bit access.
uint8_t* videoMemory();

}  // namespace platform

// Powers of ten rounded to the nearest 80-bit extended value, ties to even, written as the
// 64-bit significand and the power of two that scales it. A test recomputes every entry.
#pragma once

#include "extended/extended.h"

namespace matpow {

// P(0) to P(31); P(0) to P(27) are exact.
inline constexpr Extended kTenPowerLow[32] = {
    Extended::FromParts(0x8000000000000000, -63),  // 10^0
    Extended::FromParts(0xA000000000000000, -60),  // 10^1
    Extended::FromParts(0xC800000000000000, -57),  // 10^2
    Extended::FromParts(0xFA00000000000000, -54),  // 10^3
    Extended::FromParts(0x9C40000000000000, -50),  // 10^4
    Extended::FromParts(0xC350000000000000, -47),  // 10^5
    Extended::FromParts(0xF424000000000000, -44),  // 10^6
    Extended::FromParts(0x9896800000000000, -40),  // 10^7
    Extended::FromParts(0xBEBC200000000000, -37),  // 10^8
    Extended::FromParts(0xEE6B280000000000, -34),  // 10^9
    Extended::FromParts(0x9502F90000000000, -30),  // 10^10
    Extended::FromParts(0xBA43B74000000000, -27),  // 10^11
    Extended::FromParts(0xE8D4A51000000000, -24),  // 10^12
    Extended::FromParts(0x9184E72A00000000, -20),  // 10^13
    Extended::FromParts(0xB5E620F480000000, -17),  // 10^14
    Extended::FromParts(0xE35FA931A0000000, -14),  // 10^15
    Extended::FromParts(0x8E1BC9BF04000000, -10),  // 10^16
    Extended::FromParts(0xB1A2BC2EC5000000, -7),   // 10^17
    Extended::FromParts(0xDE0B6B3A76400000, -4),   // 10^18
    Extended::FromParts(0x8AC7230489E80000, 0),    // 10^19
    Extended::FromParts(0xAD78EBC5AC620000, 3),    // 10^20
    Extended::FromParts(0xD8D726B7177A8000, 6),    // 10^21
    Extended::FromParts(0x878678326EAC9000, 10),   // 10^22
    Extended::FromParts(0xA968163F0A57B400, 13),   // 10^23
    Extended::FromParts(0xD3C21BCECCEDA100, 16),   // 10^24
    Extended::FromParts(0x84595161401484A0, 20),   // 10^25
    Extended::FromParts(0xA56FA5B99019A5C8, 23),   // 10^26
    Extended::FromParts(0xCECB8F27F4200F3A, 26),   // 10^27
    Extended::FromParts(0x813F3978F8940984, 30),   // 10^28
    Extended::FromParts(0xA18F07D736B90BE5, 33),   // 10^29
    Extended::FromParts(0xC9F2C9CD04674EDF, 36),   // 10^30
    Extended::FromParts(0xFC6F7C4045812296, 39),   // 10^31
};

// P(32 j) for j = 1 to 15.
inline constexpr Extended kTenPowerMiddle[15] = {
    Extended::FromParts(0x9DC5ADA82B70B59E, 43),    // 10^32
    Extended::FromParts(0xC2781F49FFCFA6D5, 149),   // 10^64
    Extended::FromParts(0xEFB3AB16C59B14A3, 255),   // 10^96
    Extended::FromParts(0x93BA47C980E98CE0, 362),   // 10^128
    Extended::FromParts(0xB616A12B7FE617AA, 468),   // 10^160
    Extended::FromParts(0xE070F78D3927556B, 574),   // 10^192
    Extended::FromParts(0x8A5296FFE33CC930, 681),   // 10^224
    Extended::FromParts(0xAA7EEBFB9DF9DE8E, 787),   // 10^256
    Extended::FromParts(0xD226FC195C6A2F8C, 893),   // 10^288
    Extended::FromParts(0x81842F29F2CCE376, 1000),  // 10^320
    Extended::FromParts(0x9FA42700DB900AD2, 1106),  // 10^352
    Extended::FromParts(0xC4C5E310AEF8AA17, 1212),  // 10^384
    Extended::FromParts(0xF28A9C07E9B09C59, 1318),  // 10^416
    Extended::FromParts(0x957A4AE1EBF7F3D4, 1425),  // 10^448
    Extended::FromParts(0xB83ED8DC0795A262, 1531),  // 10^480
};

// P(512 j) for j = 1 to 9.
inline constexpr Extended kTenPowerHigh[9] = {
    Extended::FromParts(0xE319A0AEA60E91C7, 1637),   // 10^512
    Extended::FromParts(0xC976758681750C17, 3338),   // 10^1024
    Extended::FromParts(0xB2B8353B3993A7E4, 5039),   // 10^1536
    Extended::FromParts(0x9E8B3B5DC53D5DE5, 6740),   // 10^2048
    Extended::FromParts(0x8CA554C020A1F0A6, 8441),   // 10^2560
    Extended::FromParts(0xF9895D25D88B5A8B, 10141),  // 10^3072
    Extended::FromParts(0xDD5DC8A2BF27F3F8, 11842),  // 10^3584
    Extended::FromParts(0xC46052028A20979B, 13543),  // 10^4096
    Extended::FromParts(0xAE3511626ED559F0, 15244),  // 10^4608
};

}  // namespace matpow

#pragma once

/// True when this processor executes SSE3 (the horizontal adds of the SIMD polygon test), read
/// from its feature flags; false on any other processor family.
bool ktProbeSse3();

/// 1 when the "simd" device may be offered, else 0: the probe's answer, asked once and kept,
/// unless ktCpuDisableSse3 turned it off.
int ktCpuHasSse3();

/// Makes ktCpuHasSse3 answer 0 (true) or the probe's answer again (false), so that the scalar
/// device alone can be exercised on any machine.
void ktCpuDisableSse3(bool disable);

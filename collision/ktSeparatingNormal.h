#pragma once

class ktContactPairDescriptor;

/// The narrow phase's cheap early-out for a pair that keeps a cached separating normal: proves,
/// from that normal or up to seven reflections of it, that the two full shapes do not touch.
class ktSeparatingNormal
{
public:
    static constexpr int kTries = 8;

    /// True when a normal separates the shapes; it becomes the pair's cached normal. Shapes that
    /// merely touch are not separated. The cached normal is left as it was on failure.
    static bool FindSeparatingNormal(ktContactPairDescriptor& ioPair);
};

#pragma once

/// The acceleration that an implicit spring-damper step gives a unit mass at position x with
/// speed s: stable for any stiffness because the spring and damper act on the end-of-step state.
inline float ktSpringDamperAcceleration(float timestep, float spring, float position, float damper, float speed)
{
    const float h = timestep;
    return -(spring * position + damper * speed + h * spring * speed) / (1.0f + h * damper + h * h * spring);
}

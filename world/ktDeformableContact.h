#pragma once

#include "world/ktContact.h"

/// The contact made when either body is a deformable body; the narrow phase leaves its pairs alone.
class ktDeformableContact : public ktContact
{
public:
    ktDeformableContact(ktWorld* world, ktContactMaterial* material) : ktContact(world, material) {}

    bool IsDeformableContact() const override { return true; }
};

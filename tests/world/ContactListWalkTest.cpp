#include "collision/ktCollisionInstance.h"
#include "world/ktBody.h"
#include "world/ktContact.h"
#include "world/ktContactMaterial.h"
#include "world/ktWorld.h"

#include <gtest/gtest.h>

namespace
{
ktMatrix At(float x)
{
    ktMatrix m = ktIdentityMatrix();
    m.mPosit = ktVector(x, 0.0f, 0.0f, 1.0f);
    return m;
}
}

TEST(ContactListWalk, NextContactFollowsItsArgumentNotAnEarlierWalk)
{
    ktMemoryAllocator allocator;
    {
        ktWorld* world = new (&allocator) ktWorld(&allocator);
        ktCollisionInstance* box = world->CreateBox(1.0f, 1.0f, 1.0f, 0, ktIdentityMatrix());
        ktBody* bodies[4];
        for (int i = 0; i < 4; i++)
            bodies[i] = world->CreateBody(box, At(float(i)));
        box->Release();
        ktConstraint* contacts[3];
        for (int i = 0; i < 3; i++)
        {
            contacts[i] = world->CreateContact(bodies[i], bodies[i + 1]);
            ASSERT_TRUE(contacts[i] && world->AttachConstraint(contacts[i], bodies[i], bodies[i + 1]));
        }

        EXPECT_EQ(world->GetFirstContact(), contacts[0]);
        // Each step starts from the contact it is given, whatever was walked before.
        EXPECT_EQ(world->GetNextContact(contacts[1]), contacts[2]);
        EXPECT_EQ(world->GetNextContact(contacts[0]), contacts[1]);
        EXPECT_EQ(world->GetNextContact(contacts[2]), nullptr);
        EXPECT_EQ(world->GetNextContact(nullptr), nullptr);

        // A contact of no world's list (as pair queries make them) has no next one.
        ktContactMaterial material;
        ktContact loose(nullptr, &material);
        loose.SetBodies(bodies[0], bodies[1]);
        EXPECT_EQ(world->GetNextContact(&loose), nullptr);

        // Removing one while walking past it leaves the walk whole.
        world->DestroyConstraint(contacts[1]);
        EXPECT_EQ(world->GetNextContact(contacts[0]), contacts[2]);
        delete world;
    }
    EXPECT_EQ(allocator.GetBytesInUse(), 0);
}

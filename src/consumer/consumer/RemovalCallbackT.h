#pragma once
// The removal callback of a client: its member function, called with the camera.
#include "consumer/Callback.h"

namespace GenTLConsumerHelper {

template <class Client, class Camera>
class RemovalCallbackT : public Callback {
public:
    using Function = void (Client::*)(Camera*);
    RemovalCallbackT(Client* client, Function function, Camera* camera)
        : m_client(client), m_function(function), m_camera(camera) {}
    void operator()() override {
        if (m_client && m_function) (m_client->*m_function)(m_camera);
    }

private:
    Client* m_client;
    Function m_function;
    Camera* m_camera;
};

}  // namespace GenTLConsumerHelper

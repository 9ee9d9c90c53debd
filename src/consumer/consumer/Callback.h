#pragma once
// The removal callback: a client member function called with the camera that disappeared.
namespace GenTLConsumerHelper {

class Callback {
public:
    virtual void operator()() = 0;
    virtual ~Callback() = default;
};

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

} // namespace GenTLConsumerHelper

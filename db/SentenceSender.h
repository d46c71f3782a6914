// Whatever can transmit one command sentence for the system messages.
#pragma once

// A transmitter of sentences, attached to CMessages by its owner.
class ISentenceSender {
  public:
    virtual ~ISentenceSender() = default;
    // Sends length bytes of sentence; true when they went out.
    virtual bool send(const char* sentence, int length) = 0;
};

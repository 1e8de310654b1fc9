// User-facing messages of the page, newest first, without an upper bound.

import { makeAutoObservable } from "mobx";

import { randomUuid } from "../services/uuid";

export interface Message {
  id: string;
  message: string;
  createdAt: number;
}

export interface MessagesPorts {
  now: () => number;
  newId: () => string;
}

export class MessagesStore {
  items: Message[] = [];
  private readonly ports: MessagesPorts;

  constructor(ports: Partial<MessagesPorts> = {}) {
    this.ports = { now: Date.now, newId: randomUuid, ...ports };
    makeAutoObservable<MessagesStore, "ports">(this, { ports: false });
  }

  get count(): number {
    return this.items.length;
  }

  // Answers the new message's id.
  push(message: string): string {
    const id = this.ports.newId();
    this.items.unshift({ id, message, createdAt: this.ports.now() });
    return id;
  }

  // An unknown id changes nothing.
  dismiss(id: string): void {
    const index = this.items.findIndex((item) => item.id === id);
    if (index >= 0) this.items.splice(index, 1);
  }

  clear(): void {
    this.items.splice(0);
  }
}

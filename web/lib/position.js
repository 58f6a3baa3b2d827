// position.js: the point of an item on its position parent's photo.

/// True when the item sits on its position parent's photo at a stored point.
export function hasPosition(item) {
  return Boolean(
    item.positionParent &&
      item.positionParentId === item.positionParent.id &&
      typeof item.positionX === 'number' &&
      typeof item.positionY === 'number',
  );
}

/// The starting point of the position dialog: the stored point on this parent, else the centre.
export function initialPosition(item) {
  if (hasPosition(item)) return { x: clampFraction(item.positionX), y: clampFraction(item.positionY) };
  return { x: 0.5, y: 0.5 };
}

export function clampFraction(value) {
  const number = Number(value);
  return Number.isFinite(number) ? Math.min(1, Math.max(0, number)) : 0.5;
}
